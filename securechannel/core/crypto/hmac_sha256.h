// securechannel: the application's own HMAC-SHA256 and PBKDF2-HMAC-SHA256, built only on the
// crypto library's plain SHA-256. The first-generation link key is derived with them.
// Unlike the other crypto services these return 0 for success and -1 for failure.
#pragma once

#include <openssl/sha.h>

#include <cstdint>

// 180 bytes: the valid key length, the key (or the SHA-256 of a key longer than a block) and
// the running SHA-256. The caller owns it and wipes it after use.
struct hmac_sha256_state {
    uint32_t key_len;
    uint8_t key[64];
    SHA256_CTX hash;
};
static_assert(sizeof(hmac_sha256_state) == 180, "the HMAC-SHA256 state is 180 bytes");

int hmac_sha256_init(hmac_sha256_state* state, const uint8_t* key, uint32_t key_len);
int hmac_sha256_update(hmac_sha256_state* state, const uint8_t* data, uint32_t length);
// Writes the 32-byte MAC and clears the stored key.
int hmac_sha256_final(hmac_sha256_state* state, uint8_t* out);

// PBKDF2 with HMAC-SHA256 and a big-endian 32-bit block counter.
int pbkdf2_hmac_sha256(const uint8_t* password, uint32_t password_len, const uint8_t* salt, uint32_t salt_len,
                       uint8_t* out, uint32_t out_len, uint32_t iterations);
