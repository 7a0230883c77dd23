// Keybox unwrap: the provisioning server sends the factory keybox white-box encrypted (a TAK
// blob); it leaves this application only sealed for the keymaster.
//   offset 0: 2 | u16 LE 16 | 16-byte IV | offset 19: 6 | u16 LE m (at most 16384) | m bytes
#pragma once

#include "common/shell/cmd_table.h"

#include <cstddef>
#include <cstdint>

#define PROV_TAG_TAK_BLOB 15u
#define TAK_TAG_IV 2u
#define TAK_TAG_CIPHERTEXT 6u
#define TAK_HEADER_SIZE 22u
#define TAK_MAX_CIPHERTEXT 16384u

// Decrypts under the current keybox context, else under the previous one, accepting a plaintext
// only when it is one whole keybox text ("<Keybox" ... "</Keybox>", then optional white space;
// printable text and white space only), and seals the keybox for the keymaster. Any failure
// after decryption is 13001 with one log line. *outputLength holds the capacity on entry and the
// sealed length on success.
int unwrapTakBlob(const uint8_t* blob, size_t blobLength, uint8_t* output, size_t* outputLength);

// 0xA702: element 15 of the request.
int cmdUnwrapTakBlob(const CmdRequest* request, uint32_t argument, uint8_t* output, size_t* outputLength);
