// What the remote-provisioning code shares: its status codes, byte ranges, and the MAC
// functions that tag MACed public keys, the root of trust and a request's public keys.
#pragma once

#include <vcbor/cose.h>

#include <cstdint>

// Remote-provisioning status codes, answered by the certificate-request commands.
enum km_rkp_status : int32_t {
    KM_RKP_STATUS_OK = 0,
    KM_RKP_STATUS_FAILED = 1,
    KM_RKP_STATUS_INVALID_MAC = 2,
    KM_RKP_STATUS_PRODUCTION_KEY_IN_TEST_REQUEST = 3,
    KM_RKP_STATUS_TEST_KEY_IN_PRODUCTION_REQUEST = 4,
    KM_RKP_STATUS_INVALID_EEK = 5,
};

// A byte range read by a function, and one it hands out (allocated with OPENSSL_malloc; the
// receiver releases it with OPENSSL_free).
struct km_rkp_bytes {
    const uint8_t* data;
    uint32_t len;
};
struct km_rkp_buffer {
    uint8_t* data;
    uint32_t len;
};

// The COSE_Key label that marks a test-mode key (its value is null).
constexpr int64_t KM_RKP_TEST_KEY_MARKER = -70000;

// HMAC-SHA256 under: the device's remote-provisioning MAC key (TEE key type 5); the test MAC key,
// the same on every device; the gatekeeper's auth-token key (TEE key type 1). Each key is
// fetched or made anew for every MAC and wiped after it.
extern const vcbor::MacFunction rkp_kmac_function;
extern const vcbor::MacFunction rkp_test_mac_function;
extern const vcbor::MacFunction authtoken_mac_function;
// HMAC-SHA256 under a caller's 32-byte key, which must outlive the function.
vcbor::MacFunction ephemeral_mac_function(const uint8_t key[32]);
// The MAC function of a mode: the test key in test mode, the device key in production mode.
const vcbor::MacFunction& km_rkp_mac_function(bool test_mode);
