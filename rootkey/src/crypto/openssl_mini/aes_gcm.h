// One-shot AES-GCM, the only symmetric primitive of the common library.
#pragma once

#include <cstddef>
#include <cstdint>

#define RK_GCM_DECRYPT 0
#define RK_GCM_ENCRYPT 1

// AES-128/192/256-GCM by the key length (16, 24 or 32 bytes), any non-empty IV. Encrypting
// writes `tagLength` (1 to 16) tag bytes to `tag`; decrypting checks `tag` against the
// computed one and fails (with the output wiped) when they differ. 0 or -62 (-33 when out of
// memory).
int _aes_gcm(const uint8_t* input, size_t inputLength, const uint8_t* key, size_t keyLength,
             const uint8_t* iv, size_t ivLength, const uint8_t* aad, size_t aadLength,
             uint8_t* output, uint8_t* tag, size_t tagLength, int direction);
int aes_gcm_encrypt(const uint8_t* input, size_t inputLength, const uint8_t* key, size_t keyLength,
                    const uint8_t* iv, size_t ivLength, const uint8_t* aad, size_t aadLength,
                    uint8_t* output, uint8_t* tag, size_t tagLength);
int aes_gcm_decrypt(const uint8_t* input, size_t inputLength, const uint8_t* key, size_t keyLength,
                    const uint8_t* iv, size_t ivLength, const uint8_t* aad, size_t aadLength,
                    uint8_t* output, uint8_t* tag, size_t tagLength);
