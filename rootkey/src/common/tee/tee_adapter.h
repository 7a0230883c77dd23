// The TEE adapter of the device-root-key applications: secure objects sealed for a named
// application (and opened only after the creator is checked), random bytes, SHA digests and
// AES-CBC. Results are 0 (or a length) or a negative code; a failed TEE call is
// -20000 - (result & 0xFFFF).
#pragma once

#include <cstddef>
#include <cstdint>

#define RK_UUID_SIZE 16u
// The platform's secure object is at most this much longer than its content.
#define RK_SECURE_OBJECT_OVERHEAD 40u

#define RK_DIGEST_SHA1 0u
#define RK_DIGEST_SHA256 1u

#define RK_AES_CBC_ENCRYPT 0u
#define RK_AES_CBC_DECRYPT 1u

// Seals `content` for the application (or, in the service key manager, the driver) named by
// `targetUuid`; *outputLength holds the capacity on entry and the object's length on success.
int createSecureObject(const uint8_t* content, size_t contentLength, uint8_t* output,
                       size_t* outputLength, const uint8_t* targetUuid, size_t uuidLength);
// Opens an object only when `creatorUuid` made it; -20001 otherwise.
int openSecureObject(const uint8_t* object, size_t objectLength, uint8_t* output,
                     size_t* outputLength, const uint8_t* creatorUuid, size_t uuidLength);
// Fills the buffer with random bytes; returns the length.
int getRandBlock(uint8_t* buffer, size_t length);
// SHA-1 (20-byte digest) or SHA-256 (32-byte digest) of the data.
int getShaDigest(const uint8_t* data, size_t dataLength, uint8_t* digest, size_t digestLength,
                 uint32_t algorithm);
// One-shot AES-CBC with the platform's padding and a 16-byte IV; *outputLength holds the
// capacity on entry and the bytes written on success.
int aes256CbcEncrypt(const uint8_t* input, size_t inputLength, const uint8_t* iv, uint8_t* output,
                     size_t* outputLength, const uint8_t* key, size_t keyLength, uint32_t mode);
