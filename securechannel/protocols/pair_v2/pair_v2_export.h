// securechannel: the sealing step of the second-generation pairing export, replaceable so that
// tests can make it fail (the platform's sealing does not fail on its own on a host).
#pragma once

#include <cstdint>

// The signature of seal_blob.
typedef int pair_v2_sealer(const uint8_t* block, uint32_t block_len, uint8_t* out, uint32_t* out_len,
                           const uint8_t* label, uint32_t label_len);

// Null restores seal_blob.
void pair_v2_set_sealer_for_testing(pair_v2_sealer* sealer);
