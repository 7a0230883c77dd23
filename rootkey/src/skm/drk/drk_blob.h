// The device-root-key (DRK) blob: the plaintext of the secure object that 0xB811 seals for the
// service key manager itself and every blob-taking command opens. Two elements in TLV entry form
// without a container header: tag 1 the DRK certificate (DER), tag 3 the RSA private key (DER).
#pragma once

#include "crypto/key.h"
#include "crypto/x509/x509_types.h"

#include <cstddef>
#include <cstdint>

#define DRK_BLOB_MAX 8192u  // plaintext, and the largest sealed blob opened
#define DRK_PART_MAX 2048u  // certificate and key each
#define DRK_TAG_CERTIFICATE 1u
#define DRK_TAG_PRIVATE_KEY 3u
#define DRK_ELEMENT_HEADER 3u  // tag and u16 little-endian length

// Opens a sealed DRK blob (only the service key manager's own) and copies its certificate (the
// DER element's length, however long the certificate element) and private key out. On entry
// *keyLength and *certLength hold the capacities. The plaintext is wiped on every path.
int getDeviceRootKey(const uint8_t* sealed, size_t sealedLength, uint8_t* key, size_t* keyLength,
                     uint8_t* cert, size_t* certLength);

// Parses the certificate into `parsed` and fills *key (made of the certificate's public-key type
// when null) with the certificate's public key and the private key. The caller frees *key.
int populateKeyExt(const uint8_t* cert, size_t certLength, const uint8_t* privateKey, size_t privateLength,
                   KEY** key, ParsedCert* parsed);
