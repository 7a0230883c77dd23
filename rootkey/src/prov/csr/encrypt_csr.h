// Signing-request encryption for the provisioning server. A signing request arrives sealed for
// this application by the service key manager (0xA803) or the keymaster (0xA804); it leaves
// encrypted so that only the server reads it:
//   TLV {26 AES-256-GCM ciphertext (n), 15 RSA-2048 key block (256), 24 GCM AAD (16), 23 tag (16)},
// n + 303 bytes, where the key block is TLV {15 white-box(GCM key) (48), 22 IV (16)} encrypted
// with PKCS#1 v1.5 to the server key, and the GCM nonce is the first 12 IV bytes.
#pragma once

#include "common/shell/cmd_table.h"

#include <cstddef>
#include <cstdint>

#define PROV_TAG_SEALED_CSR 21u
#define PROV_TAG_CSR_CIPHERTEXT 26u
#define PROV_TAG_WRAPPED_KEY 15u
#define PROV_TAG_AAD 24u
#define PROV_TAG_GCM_TAG 23u
#define PROV_TAG_IV 22u
#define PROV_CSR_MAX_SEALED 4096u

// Opens the request (created by the AppId's application only), encrypts it and writes the
// container into output; *outputLength holds the capacity on entry and the size on success. From
// the service key manager only a signing request is taken (TLV {8 request data, a container;
// 25 signature, 256 bytes}, nothing else): other content gives -12008.
int encryptCertificateSigningRequest(uint32_t appId, const uint8_t* sealed, size_t sealedLength, uint8_t* output,
                                     size_t* outputLength);

// 0xA803 and 0xA804: element 21 of the request, from the service key manager or the keymaster.
int encryptSkmCsr(const CmdRequest* request, uint32_t argument, uint8_t* output, size_t* outputLength);
int encryptKeymasterCsr(const CmdRequest* request, uint32_t argument, uint8_t* output, size_t* outputLength);
