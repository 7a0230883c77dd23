// Keys that sign attestation certificates: attestation-key blobs (a DER private key sealed as a
// key blob under two fixed labels), the factory keys kept in them, a caller's attestation key,
// and the signature itself.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "params/km_params.h"
#include "der/km_key_records.h"

constexpr size_t KM_ATTEST_KEY_MAX = 16384;
constexpr uint32_t KM_ATTEST_KEY_BLOB_VERSION = 0xEFCD0001;

// The attestation-key record before sealing: version, the plain bytes and the two labels, both
// wiped when freed (with `spu`, also the secure processor's mark); none on failure, unlogged.
KM_KEY_BLOB* km_attest_key_blob_new(const uint8_t* plain, size_t len, int spu);
// Seals plain bytes (a DER private key or a device identifier) as an attestation-key blob; with
// `spu` the key is marked as the secure processor's. 0 and the DER KM_EKEY_BLOB, or -1000.
int serialize_attestation_key_blob(km_asn1_string** out, const uint8_t* plain, size_t len, int spu);
// Opens an attestation-key blob: 0 and an allocated copy of the plain bytes (out->data, freed by
// the caller, who wipes it), or an error. A non-zero out->len is a capacity the value must fit.
int deserialize_attestation_key_blob(KM_EKEY_BLOB* blob, km_bytes* out);
// The factory private key under `tag` (RSA for the TAK RSA tag, EC otherwise); 0, -33 or -1000.
int swd_attest_deserialize_signkey(int tak, const km_stack* par, uint32_t tag, EVP_PKEY** out);
// A DER private key of a type (EVP_PKEY_RSA, EVP_PKEY_EC, EVP_PKEY_ED25519, EVP_PKEY_X25519), or none.
EVP_PKEY* km_parse_private_key(const km_asn1_string* der, int type);
// The type of a key blob's private key: RSA; EC off curve 25519; X25519 for curve 25519 with
// AGREE_KEY among `attest_par`'s purposes; Ed25519 otherwise.
int km_private_key_type(uint32_t algorithm, const km_stack* key_par, const km_stack* attest_par);

// Chooses the signing key of `mode` and signs; 0, -3, -41, -1000 or a key-blob error.
int swd_attest_sign_cert(X509* cert, int mode, int tak, uint32_t algorithm, const km_stack* attest_par,
                         EVP_PKEY* own_key, X509* issuer);
