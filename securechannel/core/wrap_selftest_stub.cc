// securechannel: stand-ins for the the wrap self-test command until they are built. Each returns 0
// (or no value) and leaves the record alone; a handler replaces its line here.
#include "core/wrap_selftest.h"

CMD_STUB_RECORD(cmd_wrap_selftest)
