// RSA keys of the device-root-key applications: a record of eight big numbers over OpenSSL's
// arithmetic, with PKCS#1 v1.5 signatures and encryption encoded by hand. The modulus length
// k is bits(n) / 8 throughout, (bits(n) + 7) / 8 in decryption.
#pragma once

#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>

#define RK_DIGEST_ID_SHA1 64u
#define RK_DIGEST_ID_SHA256 672u
#define RK_PADDING_PKCS1 1u

// Modulus length and public exponent for key generation.
struct KeyGenParams {
    uint32_t bits;
    uint32_t exponent;
};

// Components in the order n, e, d, p, q, d mod (p-1), d mod (q-1), q^-1 mod p; absent ones
// are null. Generation fills all eight, population n, e and d.
enum RsaComponent : uint32_t {
    RSA_COMPONENT_N,
    RSA_COMPONENT_E,
    RSA_COMPONENT_D,
    RSA_COMPONENT_P,
    RSA_COMPONENT_Q,
    RSA_COMPONENT_DMP1,
    RSA_COMPONENT_DMQ1,
    RSA_COMPONENT_IQMP,
    RSA_COMPONENT_COUNT,
};

struct RsaKey {
    BIGNUM* component[RSA_COMPONENT_COUNT];
};

RsaKey* CRYPTO_RSA_new();
// Wipes every present component and frees the record.
void CRYPTO_RSA_free(RsaKey* key);
// 1 on success, 0 on failure, -2 for a missing argument.
int CRYPTO_RSA_generate(RsaKey* key, const KeyGenParams* params);
// bits(n) / 8, 0 without a key or modulus.
size_t CRYPTO_RSA_size(const RsaKey* key);
// Reads n and e (when given) and d (when given) from big-endian bytes; 0, -2 or -41.
int CRYPTO_RSA_populate_keys(RsaKey** key, const uint8_t* n, size_t nLength, const uint8_t* e,
                             size_t eLength, const uint8_t* d, size_t dLength);

// Exports one component at its minimal length. With *buffer null a buffer is allocated
// (cryptoMalloc; the caller frees it); otherwise *length holds its capacity on entry. 0, -2,
// -33, or -68 when the component was not written whole.
int RSA_KEY_get(const RsaKey* key, uint32_t component, uint8_t** buffer, size_t* length);
int RSA_KEY_get_n(const RsaKey* key, uint8_t** buffer, size_t* length);
int RSA_KEY_get_e(const RsaKey* key, uint8_t** buffer, size_t* length);
int RSA_KEY_get_d(const RsaKey* key, uint8_t** buffer, size_t* length);
int RSA_KEY_get_p(const RsaKey* key, uint8_t** buffer, size_t* length);
int RSA_KEY_get_q(const RsaKey* key, uint8_t** buffer, size_t* length);
int RSA_KEY_get_dmp1(const RsaKey* key, uint8_t** buffer, size_t* length);
int RSA_KEY_get_dmq1(const RsaKey* key, uint8_t** buffer, size_t* length);
int RSA_KEY_get_iqmp(const RsaKey* key, uint8_t** buffer, size_t* length);

// k bytes of input to k bytes of output (the same buffer may be both): x^e or x^d mod n.
// 0 or -38.
int CRYPTO_RSA_public_op(const RsaKey* key, const uint8_t* input, uint8_t* output);
int CRYPTO_RSA_private_op(const RsaKey* key, const uint8_t* input, uint8_t* output);

// PKCS#1 v1.5 signature over a DigestInfo; *length must be k. 0 or -2 / -38.
int CRYPTO_RSA_sign_pkcs1(const RsaKey* key, uint32_t digestId, const uint8_t* digest,
                          size_t digestLength, uint8_t* signature, size_t* length);
// 0 when the signature (k bytes) carries exactly the expected block; -2 otherwise.
int CRYPTO_RSA_verify_pkcs1(const RsaKey* key, uint32_t digestId, const uint8_t* digest,
                            size_t digestLength, const uint8_t* signature, size_t signatureLength);

#define RSA_PAD_MODE_PUBLIC 0   // type-2 padding, public operation (encryption)
#define RSA_PAD_MODE_PRIVATE 1  // type-1 padding, private operation
// Pads `length` bytes of data into k bytes of output and applies the mode's operation.
int CRYPTO_RSA_pad_op(const RsaKey* key, int mode, size_t length, const uint8_t* data, uint8_t* output);
// Applies the operation (mode 0 public, otherwise private) to k bytes of input and removes
// the padding; *length holds the output capacity on entry and the message length on return.
int CRYPTO_RSA_unpad_op(const RsaKey* key, int mode, size_t* length, const uint8_t* input,
                        uint8_t* output);

// The KEY slots: sign and verify answer 1 for success (verify: valid), 0 otherwise.
int CRYPTO_RSA_sign(uint32_t digestId, const uint8_t* digest, size_t digestLength,
                    uint8_t* signature, size_t* length, RsaKey* key);
int CRYPTO_RSA_verify(uint32_t digestId, const uint8_t* digest, size_t digestLength,
                      const uint8_t* signature, size_t signatureLength, RsaKey* key);
// PKCS#1 v1.5 type 2: `length` bytes of input to k bytes of output. 0 on success.
int CRYPTO_RSA_encrypt(RsaKey* key, size_t length, const uint8_t* input, uint8_t* output,
                       uint32_t padding);
// k bytes of input to at most `capacity` bytes of output. 0 on success.
int CRYPTO_RSA_decrypt(RsaKey* key, size_t capacity, const uint8_t* input, uint8_t* output,
                       uint32_t padding);
