// securechannel: until the streaming ciphers exist no record holds a running stream, so there
// is nothing to release. The cipher layer replaces this file with the library's clean-up.
#include "core/op_stream.h"

void op_record_release_stream(uint8_t*) {}
