// Key objects of the crypto library for the keymaster's key types, and their stored forms.
#pragma once

#include <openssl/types.h>

#include <cstdint>

#include "der/km_records.h"

constexpr uint32_t KM_EC_CURVE_25519 = 4;

// Which curve-25519 key a parameter set asks for: 1 Ed25519 (SIGN or ATTEST_KEY), 2 X25519
// (AGREE_KEY); -3 when both, -2 when neither.
int km_curve25519_kind(const km_stack* set);
// The stored form of a private key: PKCS#1 for RSA, RFC 5915 for EC, PKCS#8 for curve 25519.
km_asn1_string* km_private_key_to_der(EVP_PKEY* pkey);
// Hands a new asymmetric key to attestation: its characteristics and blob (in the response)
// become the request's parameters and key; 0 or an error.
int km_attest_new_key(KM_INDATA* in, KM_OUTDATA* out, EVP_PKEY* pkey);
