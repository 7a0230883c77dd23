// securechannel: block-cipher primitives over the crypto library: AES-128-CBC, one-shot AES-GCM
// with 16-byte IVs, the two halves of the encrypt-then-MAC construction, and the streaming
// forms whose state lives in an op_record. Encryptions take the output before the input,
// decryptions the input before the output. Results: 1 success, 0 a bad argument (null pointer,
// zero or over-limit length, stream not active), negative codes for failures.
#pragma once

#include <cstdint>

#include "core/base/op_record.h"
#include "core/base/status.h"

constexpr uint32_t CRYPT_IV_SIZE = 16;
constexpr uint32_t CRYPT_TAG_SIZE = 16;

// Decryption modes of crypt_stream_decrypt_init.
constexpr uint32_t CRYPT_MODE_CTR256_FROM_GCM = 10;  // AES-256-CTR from the GCM pre-counter block
constexpr uint32_t CRYPT_MODE_CTR128_FROM_GCM = 11;
constexpr uint32_t CRYPT_MODE_GCM256 = 20;
constexpr uint32_t CRYPT_MODE_GCM128 = 21;

// AES-128-CBC over whole blocks (length a non-zero multiple of 16; the caller pads). The IV is
// updated to the last ciphertext block.
int crypt_aes_cbc_encrypt(uint8_t* out, const uint8_t* in, uint32_t length, uint8_t* iv, const uint8_t* key);
int crypt_aes_cbc_decrypt(const uint8_t* in, uint8_t* out, uint32_t length, uint8_t* iv, const uint8_t* key);
// length less the value of the last byte; the padding is not examined (callers validate it).
// 0 for a null plaintext or length 0, and when the last byte exceeds the length.
uint32_t crypt_pkcs7_unpad(const uint8_t* plaintext, uint32_t length);

// AES-256-GCM without AAD, ciphertext only (the tag is dropped); at most 8,192 bytes.
int crypt_aes256_gcm_encrypt(uint8_t* out, const uint8_t* in, uint32_t length, const uint8_t* iv,
                             const uint8_t* key);
// AES-256-CTR from aes_gcm_precounter(iv, key): inverts crypt_aes256_gcm_encrypt; no tag.
int crypt_aes256_gcm_ctr_decrypt(const uint8_t* in, uint8_t* out, uint32_t length, const uint8_t* iv,
                                 const uint8_t* key);
// AES-GCM (key_bits 128 or 256); out = ciphertext || tag, *length becomes plaintext + 16.
int crypt_aes_gcm_encrypt(uint8_t* out, const uint8_t* in, uint32_t* length, const uint8_t* iv,
                          const uint8_t* key, uint32_t key_bits, const uint8_t* aad, uint32_t aad_len);
// Input ciphertext || tag, 16 to 8,192 bytes; *length becomes the plaintext length (also after a
// failed check, when the plaintext bytes of the output have been wiped).
int crypt_aes_gcm_decrypt(const uint8_t* in, uint8_t* out, uint32_t* length, const uint8_t* iv,
                          const uint8_t* key, uint32_t key_bits, const uint8_t* aad, uint32_t aad_len);

// Streaming HMAC-SHA512 keyed with a 32-byte key (zero-extended to 64 bytes). `state` is the
// record's reference; final takes 1 to 8,192 bytes and releases the state whatever happens.
int crypt_hmac_sha512_init(HMAC_CTX** state, const uint8_t* key, const uint8_t* data, uint32_t length);
int crypt_hmac_sha512_update(HMAC_CTX** state, const uint8_t* data, uint32_t length);
int crypt_hmac_sha512_final(HMAC_CTX** state, const uint8_t* data, uint32_t length, uint8_t* out);

// Streaming AES-256-GCM encryption in the record's cipher context.
int crypt_gcm_stream_encrypt_init(op_record* op, const uint8_t* iv, const uint8_t* key, const uint8_t* aad,
                                  uint32_t aad_len);
int crypt_gcm_stream_encrypt_update(op_record* op, uint8_t* out, const uint8_t* in, uint32_t length);
int crypt_gcm_stream_encrypt_final_untagged(op_record* op, uint8_t* out, const uint8_t* in, uint32_t length);
// Writes the 16-byte tag right after the length bytes of ciphertext.
int crypt_gcm_stream_encrypt_final(op_record* op, uint8_t* out, const uint8_t* in, uint32_t length);

// Streaming decryption in one of the CRYPT_MODE_* modes.
int crypt_stream_decrypt_init(op_record* op, uint32_t mode, const uint8_t* iv, const uint8_t* key,
                              const uint8_t* aad, uint32_t aad_len);
int crypt_stream_decrypt_update(op_record* op, const uint8_t* in, uint8_t* out, uint32_t length);
int crypt_stream_decrypt_final_untagged(op_record* op, const uint8_t* in, uint8_t* out, uint32_t length);
// The last 16 input bytes are the tag; decrypts length - 16 bytes and checks it.
int crypt_stream_decrypt_final(op_record* op, const uint8_t* in, uint8_t* out, uint32_t length);

// Loads a GCM cipher into `ctx` for a 16-byte IV: the IV length is set before key and IV are
// loaded, since the library's default is 12 bytes. `encrypt` 1 or 0. 1 or ST_CIPHER_SETUP_FAILED; unlogged.
// The one-shot and streaming forms share it.
int crypt_gcm_setup(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv,
                    int encrypt);
// The tagged end of a GCM decryption in a context already keyed, shared by the one-shot and
// streaming forms: the AAD when given, `plain` bytes of ciphertext, then the tag that follows
// them in the input. 1, ST_CIPHER_DECRYPT_FAILED or ST_SET_TAG_FAILED; after a failure the `plain` bytes
// of the output are wiped (the output need not have room for the tag). Unlogged.
int crypt_gcm_decrypt_tagged(EVP_CIPHER_CTX* ctx, const uint8_t* in, uint8_t* out, uint32_t plain,
                             const uint8_t* aad, uint32_t aad_len);
