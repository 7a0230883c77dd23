// The white-box block cipher engine: an AES-128 core between per-position byte substitutions
// taken from a key context's table, in CBC mode with PKCS#7 padding. Results are 0 or one of the
// small positive engine codes below; the provisioning wrappers (vwbc_prov.h) move them to
// 13000 + code.
#pragma once

#include "VWBCLibrary_src/vwbc_codec.h"

#include <cstddef>
#include <cstdint>

enum : int {
    VWBC_OK = 0,
    VWBC_ERR_PADDING = 1,  // bad padding after decryption; key schedule failure
    VWBC_ERR_CTX = 2,
    VWBC_ERR_IV = 4,
    VWBC_ERR_OUTPUT = 5,
    VWBC_ERR_INPUT = 6,
    VWBC_ERR_LENGTH = 7,  // not positive, or (decryption) not a multiple of 16
    VWBC_ERR_OUTPUT_LENGTH = 8,
    VWBC_ERR_TABLE_CHECK = 10,
    VWBC_ERR_NO_TABLE = 11,
    VWBC_ERR_MODE = 12,
};

#define VWBC_MODE_ENCRYPT 1u
#define VWBC_MODE_DECRYPT 2u
#define VWBC_ROUND_KEY_WORDS 44u
#define VWBC_KEY_SIZE 16u

// Zeroed before use and wiped after: it holds the expanded key.
struct vwbc_ctx {
    const uint8_t* encryptTable;  // set by a load for encryption whose table passed the check
    const uint8_t* decryptTable;  // likewise for decryption
    uint32_t roundKeys[VWBC_ROUND_KEY_WORDS];
    uint32_t mode;  // VWBC_MODE_ENCRYPT or VWBC_MODE_DECRYPT once initialised
    const VwbcCodec* codec;  // the substitution steps; the engine's own constants after a load
};

// Zeroes the context and takes each given table whose 16 check bytes match its vector. 2 without
// a context; otherwise 0 when the decryption table was taken, else 11 when the encryption table
// was not taken (so a load for one direction answers 0 or 11).
int vwbc_load_ctx(vwbc_ctx* ctx, const uint8_t* encryptTable, const uint8_t* encryptCheck,
                  const uint8_t* decryptTable, const uint8_t* decryptCheck);
// Expands the AES-128 schedule from the first 16 bytes of the key text (the characters
// themselves are the key bytes); mode 2 gets the equivalent inverse cipher's schedule.
int vwbc_init(vwbc_ctx* ctx, const char* keyText, uint32_t mode);
// CBC with PKCS#7 padding that always ends in a padding block: *outLength = length - r + 16.
int vwbc_encrypt(vwbc_ctx* ctx, const uint8_t* iv, const uint8_t* input, uint8_t* output, int length,
                 int* outLength);
// CBC decryption of a positive multiple of 16 bytes; *outLength excludes the padding.
int vwbc_decrypt(vwbc_ctx* ctx, const uint8_t* iv, const uint8_t* input, uint8_t* output, int length,
                 int* outLength);

// The check bytes of a 4096-byte table (RC4-style key scheduling with each row, then folding).
void vwbc_table_check(const uint8_t* table, uint8_t check[VWBC_BLOCK_SIZE]);

// One block each way through substitutions and core (the context's schedule and codec).
void vwbc_encrypt_block(const vwbc_ctx* ctx, const uint8_t in[VWBC_BLOCK_SIZE], uint8_t out[VWBC_BLOCK_SIZE]);
void vwbc_decrypt_block(const vwbc_ctx* ctx, const uint8_t in[VWBC_BLOCK_SIZE], uint8_t out[VWBC_BLOCK_SIZE]);

// Byte loops of the engine: a fill (used to zero the context) and a copy.
void vwbc_memset(void* destination, uint8_t value, size_t length);
void vwbc_memcpy(void* destination, const void* source, size_t length);
