// securechannel: what the operation store needs of the cipher layer. A channel record may hold
// a running stream (the crypto library's cipher context inside its operation part); before the
// store wipes and frees the record that state must be released, or the library's memory for it
// would leak and outlive the keys it was made from.
#pragma once

#include <cstdint>

// Releases the streaming cipher state held in a stored channel record of OPSTORE_RECORD_SIZE
// bytes; leaves a record without a running stream as it is.
void op_record_release_stream(uint8_t* record);
