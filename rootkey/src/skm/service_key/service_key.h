// Service keys: a fresh key pair for one registered service, certified by the device root key
// and sealed, with the DRK certificate, for that service's trusted application. The "PROV" row
// is no service: a request naming it is refused as not registered (-12014).
//
// Service key blob (the sealed plaintext; TLV entries without a container header):
//   1 DRK certificate, 1 service certificate, 3 service private key (DER), 4 the service's UUID.
#pragma once

#include "common/service/service_key_info.h"

#include <cstddef>
#include <cstdint>

#define SERVICE_KEY_BLOB_SIZE 8192u
#define SERVICE_BLOB_TAG_CERTIFICATE 1u
#define SERVICE_BLOB_TAG_PRIVATE_KEY 3u
#define SERVICE_BLOB_TAG_TID 4u

// The first-generation request record (tag 16 of 0x0110, 0x0111 and 0x01B4).
#define SERVICE_KEY_REQUEST_V1_SIZE 128u

// The key length a request may ask for: 0 becomes the type's default (256 for EC, 2048
// otherwise); 256 for EC keys (an RSA key that short cannot hold a SHA-256 signature), 2048 for
// either, 1984 for the one service allowed it. *bits receives the length to generate; -12015.
int checkServiceKeyLength(const ServiceKeyInfo* info, uint32_t* bits);

// 0xB914: the sealed service key blob into `output`.
int generateServiceKey(const uint8_t* blob, size_t blobLength, uint8_t* output, size_t* outputLength,
                       ServiceKeyInfo* info, const uint8_t* attributes, size_t attributesLength);
// 0x0110, 0x0111, 0x01B4: the record (SERVICE_KEY_REQUEST_V1_SIZE bytes) fills the request
// record serviceKeyInfo with the command's certificate type, then as generateServiceKey.
int generateServiceKeyV1(const uint8_t* request, const uint8_t* blob, size_t blobLength, uint8_t* output,
                         size_t* outputLength, const uint8_t* attributes, size_t attributesLength,
                         uint8_t certType);
// The service key blob in the clear into `output` (*outputLength: capacity in, size out).
int generateServiceKeyBlob(const uint8_t* blob, size_t blobLength, uint8_t* output, size_t* outputLength,
                           const ServiceKeyInfo* info, const uint8_t* attributes, size_t attributesLength);
