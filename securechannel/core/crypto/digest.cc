// securechannel: SHA-256, SHA-512, HMAC-SHA256 and HMAC-SHA512 over the crypto library.
#include "core/crypto/digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstring>

#include "core/base/log.h"
#include "core/base/status.h"
#include "core/base/wipe.h"

namespace {

// Hashes and MACs over a whole message are computed by the crypto library, and its outcomes become
// status codes, with 1 for success. Both HMAC-SHA256 entry points go through one helper that
// answers just 1 or 0; each entry point then logs and picks its own status. The SHA-512 functions
// and the _b form also empty the library's error queue when the library fails. No state is kept
// between calls.
constexpr int kMacKey = 32;
constexpr int kSha512Block = 64;

int hmac_sha256(const uint8_t* key, const uint8_t* data, uint32_t length, uint8_t* out) {
    if (key == nullptr || out == nullptr || (data == nullptr && length != 0)) return 0;
    unsigned int out_len = 0;
    static const uint8_t kEmpty = 0;
    // An empty message may come with a null data pointer; kEmpty then gives the library a valid
    // address while length stays 0.
    return HMAC(EVP_sha256(), key, kMacKey, data ? data : &kEmpty, length, out, &out_len) != nullptr &&
           out_len == 32;
}

}  // namespace

extern "C" int log_ssl_error(const char*, size_t, void*) {
    // A result above zero makes ERR_print_errors_cb go on to the next queued error; zero would end
    // the drain early.
    return 1;
}

void crypt_drain_errors() {
    ERR_print_errors_cb(log_ssl_error, nullptr);
}

int crypt_sha256(const uint8_t* data, uint32_t length, uint8_t* out) {
    if (out == nullptr) return ST_NULL_ARGUMENT;
    if ((data == nullptr && length != 0) || SHA256(data, length, out) == nullptr) {
        TVK_ERROR(ST_SHA256_FAILED);
        return ST_SHA256_FAILED;
    }
    return 1;
}

int crypt_sha512(const uint8_t* data, uint32_t length, uint8_t* out) {
    if (out == nullptr || (data == nullptr && length != 0) || SHA512(data, length, out) == nullptr) {
        crypt_drain_errors();
        TVK_ERROR(ST_SHA512_FAILED);
        return ST_SHA512_FAILED;
    }
    return 1;
}

int crypt_hmac_sha256(const uint8_t* key, const uint8_t* data, uint32_t length, uint8_t* out) {
    if (!hmac_sha256(key, data, length, out)) {
        TVK_ERROR(ST_MAC_FAILED);
        return ST_MAC_FAILED;
    }
    return 1;
}

int crypt_hmac_sha256_b(const uint8_t* key, const uint8_t* data, uint32_t length, uint8_t* out) {
    if (!hmac_sha256(key, data, length, out)) {
        crypt_drain_errors();
        TVK_ERROR(ST_MAC_FAILED);
        return ST_MAC_FAILED;
    }
    return 1;
}

int crypt_hmac_sha512(const uint8_t* key, const uint8_t* data, uint32_t length, uint8_t* out) {
    // The limit is tested before the pointers, so 8192 bytes pass and 8193 give 0 even with a null
    // key.
    if (length > CRYPT_DATA_MAX) {
        TVK_ERROR(0);
        return 0;
    }
    if (key == nullptr || out == nullptr || (data == nullptr && length != 0)) {
        TVK_ERROR(ST_MAC_FAILED);
        return ST_MAC_FAILED;
    }
    uint8_t block_key[kSha512Block] = {};
    std::memcpy(block_key, key, kMacKey);
    static const uint8_t kEmpty = 0;
    unsigned int out_len = 0;
    bool ok =
        HMAC(EVP_sha512(), block_key, kSha512Block, data ? data : &kEmpty, length, out, &out_len) != nullptr;
    // Wiping before the result is tested clears the key copy on success and failure alike.
    secure_wipe(block_key, sizeof block_key);
    if (!ok) {
        crypt_drain_errors();
        TVK_ERROR(ST_MAC_FAILED);
        return ST_MAC_FAILED;
    }
    return 1;
}
