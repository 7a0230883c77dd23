// The shared HMAC key of the platform's HMAC-sharing negotiation and the timestamp tokens MACed
// with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shell/km_asn1.h"

constexpr size_t KM_SHARING_PARAMS_SIZE = 64;  // seed (32) then nonce (32)
constexpr size_t KM_SHARED_KEY_SIZE = 32;
constexpr size_t KM_CKDF_MAX_CONTEXT = 256;

// HMAC-SHA256 under the shared key over `data`, as a new 32-byte string; with a context the key
// is derived from it (and stored) first. None on any failure.
km_asn1_string* compute_shared_hmac(const uint8_t* context, size_t context_len, const uint8_t* data, size_t len);

// Tests only: a new application instance.
void km_shared_hmac_reset_for_testing();
