// The read-only commands over an installed device-root-key blob: verification (0x0120, 0xBA17,
// 0xBB21), the certificate's UID (0x0130, 0xBB19), the certificate itself (0xBB20), and the
// reserved identifier 0xBC23.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens the blob, verifies the certificate under the authority and the key pair, and writes the
// TLV {19 UID, 18 DC} of the certificate's subject.
int verifyDeviceRootKey(const uint8_t* blob, size_t blobLength, uint8_t* output, size_t* outputLength);
// The certificate's UID text (no terminator counted) after the authority check.
int readDrkCertificateUID(uint8_t* output, size_t* outputLength, const uint8_t* blob, size_t blobLength);
// The certificate's DER, without the authority check.
int getDrkCertificate(uint8_t* output, size_t* outputLength, const uint8_t* blob, size_t blobLength);
// -12001; nothing is written.
int handleReservedCommand(uint8_t* output, size_t* outputLength);
