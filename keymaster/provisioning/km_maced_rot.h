// Command 41: the root of trust in CBOR, MACed under the auth-token key over a caller's
// challenge, for another trusted component that holds that key.
#pragma once

#include <cstdint>

#include "provisioning/km_rkp.h"

constexpr size_t KM_ROT_CHALLENGE_SIZE = 16;

// 0 (the result holds the encoded tagged COSE_Mac0, OPENSSL_malloc), -38 or -1000. The
// challenge is taken as it is: the handler checks its length.
int32_t gen_maced_rot(const km_rkp_bytes* challenge, km_rkp_buffer* result);
