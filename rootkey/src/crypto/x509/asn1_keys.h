// DER encodings of RSA and EC keys (the buildPrivate and buildPublic slots of the KEY) and
// their parsers (the parsePublic and parsePrivate slots). Output lengths are in/out: the
// capacity on entry, the bytes written on success. Parsed components point into the input.
#pragma once

#include "crypto/crypto_ec.h"
#include "crypto/crypto_rsa.h"

#include <cstddef>
#include <cstdint>

#define RK_EC_POINT_SIZE 65u  // 04 || X || Y

// SubjectPublicKeyInfo of rsaEncryption. 0, -2, -22, -33 or -36.
int asn1_build_pub_rsa_struct(const RsaKey* key, uint8_t* output, size_t* length);
// RSAPrivateKey with all eight components (generated keys only). 0, -2, -22 or -70.
int asn1_build_pri_rsa(uint8_t* output, size_t* length, const RsaKey* key);
// The uncompressed point 04 || X || Y. 0 or -70.
int get_public_key_array(const EC_KEY* key, uint8_t output[RK_EC_POINT_SIZE]);
// SubjectPublicKeyInfo of id-ecPublicKey on prime256v1. 0, -2, -22 or -70.
int asn1_build_pub_ec(const EC_KEY* key, uint8_t* output, size_t* length);
// ECPrivateKey with the named curve and the public key. 0, -2, -22 or -70.
int asn1_build_pri_ec(uint8_t* output, size_t* length, const EC_KEY* key);

// RSAPublicKey: n (one leading zero byte skipped) and e. 0, -2 or -41.
int rsa_public_key_parse(const uint8_t* der, size_t length, const uint8_t** n, size_t* nLength,
                         const uint8_t** e, size_t* eLength);
// RSAPrivateKey: d, and n and e when both their outputs are given. 0, -2 or -41.
int rsa_private_key_parse(const uint8_t* der, size_t length, const uint8_t** d, size_t* dLength,
                          const uint8_t** n, size_t* nLength, const uint8_t** e, size_t* eLength);
// An uncompressed point: X and Y are the two halves after the 04. 0 or -2.
int ec_public_key_parse(const uint8_t* point, size_t length, const uint8_t** x, size_t* xLength,
                        const uint8_t** y, size_t* yLength);
// ECPrivateKey: the scalar is the OCTET STRING after the version. 0 or -2.
int ec_private_key_parse(const uint8_t* der, size_t length, const uint8_t** scalar, size_t* scalarLength);
