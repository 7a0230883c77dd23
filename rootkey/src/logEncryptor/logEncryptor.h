// The encrypted log export: a failed command's answer. The log ring is drained into a text, the
// text (with its terminating zero) is encrypted with AES-256-CBC under a fresh key and IV, and
// key and IV are encrypted with RSA-2048 PKCS#1 v1.5 under the built-in log public key, so the
// client can carry the history of a failure to the maker without being able to read it:
//
//   "KELBRINO" | u32 LE ciphertext length L | L bytes ciphertext | 256 bytes RSA(key || IV)
#pragma once

#include <cstddef>
#include <cstdint>

#define LOG_EXPORT_MAGIC "KELBRINO"
#define LOG_EXPORT_MAGIC_SIZE 8u
#define LOG_EXPORT_HEADER_SIZE 12u
#define LOG_EXPORT_RSA_BLOCK_SIZE 256u
// Header, the cipher's padding reserve and the RSA block: an export is text + 1 + at most this.
#define LOG_EXPORT_OVERHEAD 284u

// The built-in log public key, a DER SubjectPublicKeyInfo of one RSA-2048 key (the build's
// ROOTKEY_LOG_PUBLIC_KEY setting).
extern const uint8_t logPublicKey[];
extern const size_t logPublicKeySize;

// Drains the ring into an export at the start of `output`; the rest of the capacity is zero.
// The export's length (268 + L), or a negative code. The ring is empty afterwards either way.
int exportEncryptedLog(uint8_t* output, size_t capacity);
