// The shared HMAC key of the platform's HMAC-sharing negotiation and the timestamp tokens MACed
// with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "der/km_asn1.h"

constexpr size_t KM_SHARING_PARAMS_SIZE = 64;  // seed (32) then nonce (32)
constexpr size_t KM_SHARED_KEY_SIZE = 32;
constexpr size_t KM_CKDF_MAX_CONTEXT = 256;

// HMAC-SHA256 under the shared key over `data`, as a new 32-byte string; with a context the key
// is derived from it (and stored) first. None on any failure.
km_asn1_string* compute_shared_hmac(const uint8_t* context, size_t context_len, const uint8_t* data, size_t len);

// The pre-shared key of the negotiation into `out`; 0, or -1 for a malformed setting. Defined in
// km_sharing_psk.cc, which the build compiles with the device build's key for the installed
// application and with a fixed test key for the tests that link the keymaster in process.
int km_hmac_sharing_psk(uint8_t out[KM_SHARED_KEY_SIZE]);

// Tests only: a new application instance.
void km_shared_hmac_reset_for_testing();
