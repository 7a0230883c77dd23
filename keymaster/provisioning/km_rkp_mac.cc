// The MAC functions of remote provisioning. A MACed public key proves that the public key came
// from this keymaster because only the TEE can derive the MAC key; test-mode keys use a key
// known to every test verifier instead, which production requests refuse.
#include "provisioning/km_rkp.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>

#include "log/km_log.h"
#include "tee/tz_keys.h"

#ifndef KM_RKP_TEST_MAC_KEY
#error "KM_RKP_TEST_MAC_KEY (64 hex digits) is a build setting: KEYMASTER_RKP_TEST_MAC_KEY"
#endif

namespace {

constexpr size_t kMacKeySize = 32;

static_assert(sizeof(KM_RKP_TEST_MAC_KEY) == 2 * kMacKeySize + 1, "the test MAC key is 64 hex digits");

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The test MAC key from the build setting, made at run time; false when the setting is no key.
bool make_test_key(uint8_t key[kMacKeySize]) {
    static const char kText[] = KM_RKP_TEST_MAC_KEY;
    for (size_t i = 0; i < kMacKeySize; i++) {
        int hi = hex_digit(kText[2 * i]);
        int lo = hex_digit(kText[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        key[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

// HMAC-SHA256 under a key that must be exactly 32 bytes; the tag must be 32 bytes too.
bool hmac_sha256(const uint8_t* key, size_t key_len, const uint8_t* data, size_t len, uint8_t tag[32]) {
    if (key_len != kMacKeySize) return false;
    unsigned int tag_len = 0;
    return HMAC(EVP_sha256(), key, static_cast<int>(key_len), data, len, tag, &tag_len) != nullptr && tag_len == 32;
}

bool rkp_kmac(const void*, const uint8_t* data, size_t len, uint8_t tag[32]) {
    uint8_t key[kMacKeySize];
    size_t key_len = sizeof key;
    int r = tz_get_key_ex(key, TZ_KEY_RKP_MAC, nullptr, 0);
    if (r != 0) {
        KM_LOGE("%stz_get_key_ex for RKP_KMAC failed. ret: %d", r);
        key_len = 0;  // fails the length check below
    }
    bool ok = hmac_sha256(key, key_len, data, len, tag);
    OPENSSL_cleanse(key, sizeof key);
    return ok;
}

bool rkp_test_mac(const void*, const uint8_t* data, size_t len, uint8_t tag[32]) {
    uint8_t key[kMacKeySize];
    bool ok = make_test_key(key) && hmac_sha256(key, sizeof key, data, len, tag);
    OPENSSL_cleanse(key, sizeof key);
    return ok;
}

bool authtoken_mac(const void*, const uint8_t* data, size_t len, uint8_t tag[32]) {
    uint8_t key[kMacKeySize];
    size_t key_len = sizeof key;
    int r = tz_get_key_ex(key, TZ_KEY_AUTH_TOKEN, nullptr, 0);
    if (r != 0) {
        KM_LOGE("%stz_get_key_ex for AUTHTOKEN failed. ret: %d", r);
        key_len = 0;
    }
    bool ok = hmac_sha256(key, key_len, data, len, tag);
    OPENSSL_cleanse(key, sizeof key);
    return ok;
}

bool ephemeral_mac(const void* context, const uint8_t* data, size_t len, uint8_t tag[32]) {
    return context && hmac_sha256(static_cast<const uint8_t*>(context), kMacKeySize, data, len, tag);
}

}  // namespace

const vcbor::MacFunction rkp_kmac_function = {rkp_kmac, nullptr};
const vcbor::MacFunction rkp_test_mac_function = {rkp_test_mac, nullptr};
const vcbor::MacFunction authtoken_mac_function = {authtoken_mac, nullptr};

vcbor::MacFunction ephemeral_mac_function(const uint8_t key[32]) { return {ephemeral_mac, key}; }

const vcbor::MacFunction& km_rkp_mac_function(bool test_mode) {
    return test_mode ? rkp_test_mac_function : rkp_kmac_function;
}
