// rootkey: the service key manager's own SHA-256 (FIPS 180-4), HMAC-SHA256 (RFC 2104) and
// PBKDF2-HMAC-SHA256 (RFC 8018), independent of the TEE. Part of the library's interface; the
// applications' own digests go through the TEE.
#pragma once

#include <cstddef>
#include <cstdint>

#define LIB_SHA256_DIGEST_SIZE 32u
#define LIB_SHA256_BLOCK_SIZE 64u
// PBKDF2 builds salt || block index in one block-sized buffer.
#define LIB_PBKDF2_MAX_SALT 64u

struct LibSha256Context {
    uint32_t H[8];
    uint32_t W[64];
    uint8_t block[LIB_SHA256_BLOCK_SIZE];
    uint32_t blockBytes;
    uint32_t bitCountHigh;
    uint32_t bitCountLow;
};

struct LibHmacSha256Context {
    uint32_t keyLength;
    uint8_t key[LIB_SHA256_BLOCK_SIZE];  // the key, or its SHA-256 when longer than a block
    LibSha256Context sha;
};

void lib_sha256_init(LibSha256Context* context);
void lib_sha256_update(LibSha256Context* context, const uint8_t* bytes, size_t length);
// Writes the digest and starts the context afresh.
void lib_sha256_final(LibSha256Context* context, uint8_t digest[LIB_SHA256_DIGEST_SIZE]);

void lib_hmac_sha256_init(LibHmacSha256Context* context, const uint8_t* key, size_t keyLength);
void lib_hmac_sha256_update(LibHmacSha256Context* context, const uint8_t* bytes, size_t length);
// Writes the MAC and wipes the stored key.
void lib_hmac_sha256_final(LibHmacSha256Context* context, uint8_t mac[LIB_SHA256_DIGEST_SIZE]);

// 0 on success; 1 when the salt is longer than 64 bytes (nothing written). 0 iterations act as 1.
int lib_pbkdf2_hmac_sha256(const uint8_t* password, size_t passwordLength, const uint8_t* salt, size_t saltLength,
                           uint8_t* output, size_t outputLength, uint32_t iterations);
