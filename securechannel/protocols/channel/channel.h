// securechannel: channel registry and channel handshake commands: each reads and writes its own fields of the record.
#pragma once

#include <cstdint>

#include "core/base/handler_shapes.h"

cmd_record_fn chan_cmd_register_v1;
cmd_record_fn chan_cmd_register_v2;
cmd_record_fn chan_cmd_unregister;
cmd_record_fn chan_cmd_set_peer_challenge;
cmd_record_fn chan_cmd_new_challenge;
cmd_record_fn chan_cmd_set_target;
cmd_record_fn chan_cmd_handshake_start;
cmd_record_fn chan_cmd_handshake_respond;
cmd_record_fn chan_cmd_handshake_finish;
