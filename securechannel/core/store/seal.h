// securechannel: sealing of key blocks for this application on this device. The key comes
// from the platform's device-bound derivation over a random salt and a label (the context's own
// identity); the block is encrypted with AES-128-GCM, the salt doubling as the IV.
//
// sealed_blob: ciphertext (n) || GCM tag (16) || salt (16): 80 bytes for a 48-byte block, 96
// for a 64-byte block.
#pragma once

#include <cstdint>

constexpr uint32_t SEAL_SALT_SIZE = 16;
constexpr uint32_t SEAL_OVERHEAD = 32;  // tag and salt
constexpr uint32_t SEAL_LABEL_MAX = 128;
constexpr uint32_t SEAL_KEY_SIZE = 16;

// 1; -19 null output or input; -11 the platform object or the derivation failed.
int8_t seal_derive_key(uint8_t* key, uint32_t key_len, const uint8_t* input, uint32_t input_len);
// Writes block_len + 32 bytes to out (the caller provides the room) and that length to *out_len.
// 1; -19 bad argument; 0 no salt; -11 derivation; or the encryption's code.
int seal_blob(const uint8_t* block, uint32_t block_len, uint8_t* out, uint32_t* out_len, const uint8_t* label,
              uint32_t label_len);
// Opens a blob into out (room for blob_len - 32 bytes); *out_len gets the opened length.
// 1 only when the tag matched; -505 bad argument or a blob under 16 bytes; -11 derivation;
// otherwise the decryption's code (-203 wrong label, other device or altered blob).
int unseal_blob(const uint8_t* blob, uint32_t blob_len, uint8_t* out, uint32_t* out_len, const uint8_t* label,
                uint32_t label_len);

// The same operations under second names, whose error records report other source lines, so
// that a log tells the restore paths' second attempts apart.
int8_t seal_derive_key_b(uint8_t* key, uint32_t key_len, const uint8_t* input, uint32_t input_len);
int seal_blob_b(const uint8_t* block, uint32_t block_len, uint8_t* out, uint32_t* out_len,
                const uint8_t* label, uint32_t label_len);
int unseal_blob_b(const uint8_t* blob, uint32_t blob_len, uint8_t* out, uint32_t* out_len,
                  const uint8_t* label, uint32_t label_len);
