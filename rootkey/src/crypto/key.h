// The KEY handle: every public-key operation of the applications goes through it. A handle
// carries a key type, the algorithm's key object and a table of operation slots filled when
// it is made; results are 0 or a negative code unless stated.
#pragma once

#include "crypto/crypto_rsa.h"

#include <cstddef>
#include <cstdint>

#define KEY_TYPE_RSA 16u
#define KEY_TYPE_EC 128u

struct KEY {
    uint32_t type;
    void* impl;  // the algorithm's key object, owned by the handle

    // Algorithm slots (the crypto engine).
    void* (*newImpl)();
    void (*freeImpl)(void* impl);
    int (*generate)(void* impl, const KeyGenParams* params);  // non-zero on success
    size_t (*size)(const void* impl);
    int (*sign)(uint32_t digestId, const uint8_t* digest, size_t digestLength, uint8_t* signature,
                size_t* signatureLength, void* impl);  // non-zero on success
    int (*verify)(uint32_t digestId, const uint8_t* digest, size_t digestLength,
                  const uint8_t* signature, size_t signatureLength, void* impl);  // 1, 0, -1
    int (*populate)(void** impl, const uint8_t* public1, size_t public1Length, const uint8_t* public2,
                    size_t public2Length, const uint8_t* privateKey, size_t privateLength);
    int (*encrypt)(void* impl, size_t length, const uint8_t* input, uint8_t* output, uint32_t padding);
    int (*decrypt)(void* impl, size_t capacity, const uint8_t* input, uint8_t* output, uint32_t padding);

    // DER slots.
    int (*buildPrivate)(uint8_t* output, size_t* length, const void* impl);
    int (*buildPublic)(const void* impl, uint8_t* output, size_t* length);
    int (*parsePublic)(const uint8_t* bytes, size_t length, const uint8_t** public1, size_t* public1Length,
                       const uint8_t** public2, size_t* public2Length);
    int (*parsePrivate)(const uint8_t* der, size_t length, const uint8_t** privateKey, size_t* privateLength,
                        const uint8_t** public1, size_t* public1Length, const uint8_t** public2,
                        size_t* public2Length);
};

// Called first by every invocation of the applications; 0.
int cryptoEngineInit();
// Fill the nine algorithm slots and the four DER slots for a type; any type other than EC
// gets the RSA slots (and "Unknown key type: %d" unless it is RSA).
void cryptoEngineGetOps(KEY* key, uint32_t type);
void KEY_setAsn1Ops(KEY* key, uint32_t type);

KEY* KEY_new(uint32_t type);
void KEY_free(KEY* key);
// Signature size for buffers: the modulus length for RSA, the largest DER signature for EC.
size_t KEY_size(const KEY* key);
int KEY_generate(KEY* key, const KeyGenParams* params);
// Fills the key from a SubjectPublicKeyInfo and/or a private-key DER (either may be null).
int KEY_populate(KEY* key, const uint8_t* publicDer, size_t publicLength, const uint8_t* privateDer,
                 size_t privateLength);
// Fills public and private parts from one RSAPrivateKey.
int KEY_populateKeyPair(KEY* key, const uint8_t* der, size_t length);
int KEY_buildPrivateKey(const KEY* key, uint8_t* output, size_t* length);
int KEY_buildPublicKey(const KEY* key, uint8_t* output, size_t* length);
int KEY_sign(KEY* key, uint32_t digestId, const uint8_t* digest, size_t digestLength, uint8_t* signature,
             size_t* signatureLength);
// 0 valid, -42 invalid, -39 when verification could not run.
int KEY_verify(KEY* key, uint32_t digestId, const uint8_t* digest, size_t digestLength,
               const uint8_t* signature, size_t signatureLength);
int KEY_encrypt(KEY* key, size_t length, const uint8_t* input, uint8_t* output, uint32_t padding);
int KEY_decrypt(KEY* key, size_t capacity, const uint8_t* input, uint8_t* output, uint32_t padding);
// Signs 32 random bytes and verifies them: 0 when the two halves belong together.
int KEY_checkKeyPair(KEY* key);
