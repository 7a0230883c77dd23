// securechannel: stand-ins for the channel registry and channel handshake commands until they are built. Each returns 0
// (or no value) and leaves the record alone; a handler replaces its line here.
#include "protocols/channel.h"

CMD_STUB_RECORD(chan_cmd_register_v1)
CMD_STUB_RECORD(chan_cmd_register_v2)
CMD_STUB_RECORD(chan_cmd_unregister)
CMD_STUB_RECORD(chan_cmd_set_peer_challenge)
CMD_STUB_RECORD(chan_cmd_new_challenge)
CMD_STUB_RECORD(chan_cmd_set_target)
CMD_STUB_RECORD(chan_cmd_handshake_start)
CMD_STUB_RECORD(chan_cmd_handshake_respond)
CMD_STUB_RECORD(chan_cmd_handshake_finish)
