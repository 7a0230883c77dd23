// One-shot AES-256-GCM over a whole buffer: 32-byte key, 12-byte IV, 16-byte tag. Key-blob
// sealing above 4096 bytes and wrapped-key import use it outside any keymaster operation.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t KM_GCM_KEY_SIZE = 32;
constexpr size_t KM_GCM_IV_SIZE = 12;
constexpr size_t KM_GCM_TAG_SIZE = 16;

// The ciphertext has the plaintext's length; `ciphertext` may be `plaintext` (in place).
// 0, -41 when memory runs out, -1000 for every other failure.
int aes256_gcm_encrypt(const uint8_t* plaintext, size_t len, const uint8_t* aad, size_t aad_len,
                       const uint8_t key[KM_GCM_KEY_SIZE], const uint8_t iv[KM_GCM_IV_SIZE], uint8_t* ciphertext,
                       size_t* ciphertext_len, uint8_t tag[KM_GCM_TAG_SIZE]);
// 0, -30 when the tag does not verify, -32 without a plaintext output, -38 for an unusable key,
// -1000 otherwise. A failed call leaves nothing usable in the outputs.
int aes256_gcm_decrypt(const uint8_t* ciphertext, size_t len, const uint8_t* aad, size_t aad_len,
                       const uint8_t tag[KM_GCM_TAG_SIZE], const uint8_t key[KM_GCM_KEY_SIZE],
                       const uint8_t iv[KM_GCM_IV_SIZE], uint8_t* plaintext, size_t* plaintext_len);
