// The private key of a key blob as the library's key object: decoded as the operation's key type
// and checked, or taken from the keys that passed that check before.
#pragma once

#include <openssl/types.h>

#include "operations/km_key_cache.h"
#include "der/km_asn1.h"

// Results of km_checked_private_key besides 0.
constexpr int KM_KEY_UNDECODABLE = 1;  // the bytes are no private key of the type
constexpr int KM_KEY_CHECK_FAILED = 2;  // a private key of the type that fails its key check

// Decodes `bytes` as a private key of library type `type` (RSA, EC, Ed25519 or X25519) and checks
// it: an RSA key must pass the library's RSA key check, an EC key the EC key check; curve-25519
// keys are accepted as decoded; any other type fails the check. `id` names the bytes as `type`
// (km_key_id_of) for keeping the checked key, nullptr when they cannot be named. 0 with a new
// reference in *out, else KM_KEY_UNDECODABLE or KM_KEY_CHECK_FAILED and nothing in *out.
int km_checked_private_key(int type, const km_asn1_string* bytes, const km_key_id* id, EVP_PKEY** out);
