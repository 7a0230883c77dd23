// EC keys on the curve P-256 over OpenSSL's group arithmetic and ECDSA. Components cross as
// big-endian byte strings: the public coordinates at a fixed width of at least 32 bytes, the
// private scalar at its minimal length.
#pragma once

#include <openssl/ec.h>

#include <cstddef>
#include <cstdint>

struct KeyGenParams;

#define RK_EC_COORDINATE_SIZE 32u

EC_KEY* CRYPTO_EC_new();
// Moves an empty key to another named curve (an OpenSSL NID), so that a public key of a larger
// curve can be held for verification; keys made here stay on P-256. 0 or -68.
int CRYPTO_EC_use_curve(EC_KEY* key, int curveNid);
void CRYPTO_EC_free(EC_KEY* key);
// 1 on success, 0 on failure; the parameters are not read.
int CRYPTO_EC_generate(EC_KEY* key, const KeyGenParams* params);
// The largest DER ECDSA signature of the key's group (72 for P-256).
size_t CRYPTO_EC_size(const EC_KEY* key);
// ECDSA over the digest bytes as given (the identifier is not used); writes the DER signature
// and its length (*length holds the capacity on entry). 1 or 0.
int CRYPTO_EC_sign(uint32_t digestId, const uint8_t* digest, size_t digestLength,
                   uint8_t* signature, size_t* length, EC_KEY* key);
// 1 valid, 0 invalid, -1 error (also for a signature that is not canonical DER).
int CRYPTO_EC_verify(uint32_t digestId, const uint8_t* digest, size_t digestLength,
                     const uint8_t* signature, size_t signatureLength, EC_KEY* key);
// Sets the public point (X, Y) and, when given, the private scalar. 0, -2 or -68.
int EC_KEY_populate_keys(EC_KEY** key, const uint8_t* x, size_t xLength, const uint8_t* y,
                         size_t yLength, const uint8_t* scalar, size_t scalarLength);
// The public coordinates in two new buffers (cryptoMalloc; the caller frees both), each
// max(32, minimal length) bytes. 0, -2, -33 or -68.
int CRYPTO_EC_get_public_key(const EC_KEY* key, uint8_t** x, size_t* xLength, uint8_t** y,
                             size_t* yLength);
// The private scalar at its minimal length; with *buffer null a buffer is allocated, otherwise
// *length holds its capacity on entry. 0, -2, -33 or -68.
int CRYPTO_EC_get_private_key(const EC_KEY* key, uint8_t** buffer, size_t* length);
// Decodes `length` octets at *cursor as the key's public point and advances the cursor; the
// key, or null on failure.
EC_KEY* EC_KEY_set_public_octets(EC_KEY** key, const uint8_t** cursor, size_t length);
