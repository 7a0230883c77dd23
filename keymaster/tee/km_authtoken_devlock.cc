/*
 * Decides whether an auth token is good enough after a device lock. It checks the token's
 * HMAC-SHA256 under the auth-token key, then its timestamp against the lock time and, if asked,
 * its password bit. The MAC goes first because the other fields prove nothing until it has passed.
 */
#include "tee/km_authtoken_devlock.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "km_errors.h"
#include "log/km_log.h"
#include "tee/tz_keys.h"

namespace {

// The MAC covers the 37 bytes before it and fills the rest: 37 + 32 = 69. The timestamp ends at 29
// + 8 = 37, so both fields read here are covered.
constexpr size_t kMacOffset = 37;
constexpr size_t kMacSize = 32;
constexpr size_t kAuthTypeOffset = 25;
constexpr size_t kTimestampOffset = 29;
constexpr uint32_t kAuthTypePassword = 1;

uint64_t be64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = v << 8 | p[i];
    return v;
}

uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

}  // namespace

int verify_hw_token(const uint8_t* token) {
    uint8_t key[TZ_KEY_SIZE];
    if (tz_get_key_ex(key, TZ_KEY_AUTH_TOKEN, nullptr, 0) != 0) {
        KM_LOGE("%sCannot get HMAC key Error");
        return -1;
    }
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    bool ok = HMAC(EVP_sha256(), key, sizeof(key), token, kMacOffset, mac, &mac_len) != nullptr;
    // Wiped before the result is examined, so success and failure both pass through it.
    OPENSSL_cleanse(key, sizeof(key));
    if (!ok || mac_len != kMacSize) {
        KM_LOGE("%sSW hmac Error");
        return -1;
    }
    // CRYPTO_memcmp's time does not depend on where the bytes differ.
    return CRYPTO_memcmp(mac, token + kMacOffset, kMacSize) == 0 ? 0 : -1;
}

int km_verify_authtoken_devlock(const uint8_t* token, size_t len, uint64_t lock_time, uint32_t password_only) {
    if (!token || len != KM_AUTH_TOKEN_SIZE) {
        KM_LOGE("%sFailed: length");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (verify_hw_token(token) != 0) {
        KM_LOGE("%sAuthentication token verification failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    uint64_t timestamp = be64(token + kTimestampOffset);
    // A token stamped exactly at the lock time passes.
    if (timestamp < lock_time) {
        KM_LOGE("%sFailed: device locked by time 0x%08x%08x > 0x%08x%08x", static_cast<uint32_t>(lock_time >> 32),
                static_cast<uint32_t>(lock_time), static_cast<uint32_t>(timestamp >> 32),
                static_cast<uint32_t>(timestamp));
        return KM_ERROR_DEVICE_LOCKED;
    }
    // A bit test, not equality: type 3 passes, type 2 does not.
    if (password_only && !(be32(token + kAuthTypeOffset) & kAuthTypePassword)) {
        KM_LOGE("%sFailed: password required");
        return KM_ERROR_DEVICE_LOCKED;
    }
    return 0;
}
