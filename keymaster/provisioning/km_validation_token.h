// Proof that an attestation-key blob holds a working key: the validation token is SHA-256 of the
// blob followed by a signature over that digest with the key inside the blob. Shared by the
// factory attestation key (command 17) and the keybox keys (command 18).
#pragma once

#include <cstddef>
#include <cstdint>

#include "params/km_params.h"

enum km_sign_key_kind { KM_SIGN_KEY_RSA = 0, KM_SIGN_KEY_EC = 1 };

constexpr size_t KM_SIGN_DIGEST_SIZE = 32;
// Room for an RSA signature of a 4096-bit modulus; larger RSA keys are refused.
constexpr size_t KM_SIGN_MAX_SIGNATURE = 512;

// SHA-256 of `data` into `digest`, and its signature with the DER private key (PKCS #1
// RSAPrivateKey or RFC 5915 ECPrivateKey) into `sig` (KM_SIGN_MAX_SIGNATURE bytes): RSASSA-PKCS1-v1_5
// or ECDSA in DER. With `ask_spu` the secure processor is offered the digest first. 0; -1 when the
// key does not decode (or an EC key fails its check or cannot sign); -1000 when an RSA key is too
// large, fails its check or cannot sign.
int sign_with_key_256(const uint8_t* data, size_t len, const uint8_t* key, size_t key_len, km_sign_key_kind kind,
                      bool ask_spu, uint8_t digest[KM_SIGN_DIGEST_SIZE], uint8_t* sig, size_t* sig_len);

// The validation token of `blob` into `token` (allocated here, freed by the caller): 0, or -1
// with nothing allocated.
int generate_validation_token(const uint8_t* blob, size_t blob_len, const uint8_t* key, size_t key_len,
                              km_sign_key_kind kind, bool ask_spu, km_bytes* token);
