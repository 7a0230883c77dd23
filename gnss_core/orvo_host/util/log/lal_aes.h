// The log stream's own AES block cipher: table-driven, all three key sizes, ECB or CBC by a
// flag in the context. Kept in the library (rather than taken from a crypto library) so that
// the log path has no dependency that the device image might not carry.
#pragma once

#include <stdint.h>

#define AES_MAX_ROUNDS 14
#define AES_BLOCK_SIZE 16

extern "C" {

struct aes_ctx_t {
    uint32_t enc_keys[AES_MAX_ROUNDS + 1][4];
    uint32_t dec_keys[AES_MAX_ROUNDS + 1][4];
    uint32_t chain[4];  // big-endian reading of the initialisation vector
    uint8_t rounds;     // 10, 12 or 14; 0 while no key is set
    uint8_t chaining;   // 0 ECB, 1 CBC
};

// 0, or -1 for a null context or key or a key length other than 16, 24 or 32.
int AesCtxIni(aes_ctx_t* ctx, const uint8_t* iv, const uint8_t* key, unsigned key_length, int chaining);
// len, or -1 for a null argument, a context without a key, or a length that is not a
// multiple of 16 (nothing is written then). In place is allowed.
int AesEncrypt(aes_ctx_t* ctx, const uint8_t* in, uint8_t* out, unsigned len);
int AesDecrypt(aes_ctx_t* ctx, const uint8_t* in, uint8_t* out, unsigned len);
void AesEncBlk(aes_ctx_t* ctx, const uint8_t in[16], uint8_t out[16]);
void AesDecBlk(aes_ctx_t* ctx, const uint8_t in[16], uint8_t out[16]);
// Both schedules; returns the number of rounds (0 for an unsupported length).
int AesGenKeySched(aes_ctx_t* ctx, const uint8_t* key, unsigned key_length);
// Encryption schedule only; returns the number of rounds (0 for an unsupported length).
int aes_setkey_enc(aes_ctx_t* ctx, const uint8_t* key, unsigned key_length);

}  // extern "C"
