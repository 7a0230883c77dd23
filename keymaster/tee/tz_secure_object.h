// Secure objects exchanged with other trusted applications through the normal world: sealed by
// the TEE for a named peer, opened only when the named creator made them.
#pragma once

#include "der/km_asn1_util.h"

// Seals `in` for the peer (none or empty: for this application itself). The output buffer is
// allocated here (input length + 512) and freed by the caller with free(); its length is the
// object's. 0, -38 for a missing input or output, -41 without memory, -908 when the TEE fails.
int tz_wrap_object(const km_blob* in, km_bytes* out, const km_blob* peer_uuid);
// Opens an object that the application `creator_uuid` made for this one. An object whose creator
// is not named is refused (-38). Output as above, with the input's length as its capacity.
int tz_unwrap_object(const km_blob* in, km_bytes* out, const km_blob* creator_uuid);
