// Certificate signature checks: the built-in authority keys, the hash of a certificate's
// signed part and its verification under a key or under the authority of its key type.
#pragma once

#include "crypto/key.h"
#include "crypto/x509/builtin_keys.h"
#include "crypto/x509/x509_types.h"

#include <cstddef>
#include <cstdint>

// Loads the built-in key of a type (16 or 128; 256, the server key, in the provisioning
// application) into *key as a public KEY. A *key already set is kept (0).
int getCAPublicKey(KEY** key, uint32_t keyType);
// The digest of the certificate's tbsCertificate for its signature algorithm: identifier 672
// (SHA-256) or 64 (SHA-1) in *digestId and *length bytes in the buffer (capacity on entry).
int getCertHash(const ParsedCert* cert, int32_t* digestId, uint8_t* digest, size_t* length);
// 0 when the certificate's signature verifies under the key; -42 when it does not match.
int verifyCertSign(const ParsedCert* cert, KEY* key);
int verifyCertificateWithKey(const uint8_t* der, size_t length, KEY* key);
// 16 (rsaEncryption) or 128 (id-ecPublicKey) for the certificate's public key; 16 otherwise.
uint32_t getCertPublicKeyType(const ParsedCert* cert);
// 0 only for a certificate signed by the authority of its key type (-12007 otherwise); the
// parsed record is copied out when asked, its pointers referring into `der`.
int verifyCertificateWithCA(const uint8_t* der, size_t length, ParsedCert* out);
