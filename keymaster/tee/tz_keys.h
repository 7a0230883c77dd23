// Long-term keys from the TEE: one 32-byte key per key type, derived on demand from the
// hardware root key or taken from the gatekeeper driver; and the device-compromise flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include "km_errors.h"

constexpr size_t TZ_KEY_SIZE = 32;

enum tz_key_type : uint32_t {
    TZ_KEY_DEFAULT = 0,         // derived; caller salt (cut to 34 bytes) or a built-in one
    TZ_KEY_AUTH_TOKEN = 1,      // the gatekeeper driver's auth-token HMAC key
    TZ_KEY_UNIQUE_ID = 2,       // derived; attestation unique id
    TZ_KEY_BLOB = 3,            // derived; caller salt of at least 4 bytes (large key blobs)
    TZ_KEY_SALTED = 4,          // derived; caller salt of at least 4 bytes
    TZ_KEY_RKP_MAC = 5,         // derived; remote-provisioning MAC key
    TZ_KEY_RKP_SEED = 6,        // derived; remote-provisioning device key seed
    TZ_KEY_REFUSED = 7,
    TZ_KEY_DEVICE_ID_HMAC = 8,  // derived; HMACs over device identifiers
};


// 0, -907 for type 7 or a type above 8, -1000 for any other failure (the output then zeroed).
int tz_get_key_ex(uint8_t out[TZ_KEY_SIZE], uint32_t type, const uint8_t* salt, size_t salt_len);

// 0, or -45 when the TEE reports the device compromised. The TEE is asked once per instance.
int tz_check_oem();
// The device is treated as fused.
int tz_is_unfused_device();

// Tests only: a new application instance (the compromise flag is asked again, the kept
// derivation object is freed).
void tz_keys_reset_for_testing();
