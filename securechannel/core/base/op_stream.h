// securechannel: what the operation store needs of the cipher layer. A channel record may hold
// running streams (references to the crypto library's HMAC and cipher contexts in its
// op_record); before the store wipes and frees the record they must be released, or the
// library's memory for them would leak and outlive the keys they were made from.
#pragma once

#include <cstdint>

// Releases the streaming state held in a stored channel record of OPSTORE_RECORD_SIZE bytes;
// leaves a record without a running stream as it is.
void op_record_release_stream(uint8_t* record);
