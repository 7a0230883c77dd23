// The engine of AES (ECB, CBC, CTR, GCM) and triple DES (ECB, CBC) operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "operations/km_symm_ctx.h"

int km_block_cipher_begin(KM_OPERATION* operation, const KM_KEY_BLOB* key);
int km_block_cipher_update(KM_OPERATION* operation, KM_OPERATION_ARGS* args);
int km_block_cipher_finish(KM_OPERATION* operation, KM_OPERATION_ARGS* args);

// Sets up the cipher of the context for the key material it holds; 0, -41 or -1000.
int cipher_ctx_init(int wrap, km_symm_ctx* ctx, int padding_on, const uint8_t* iv, size_t iv_len, uint32_t purpose,
                    uint32_t block_mode);
// Why the cipher's final step failed, as a keymaster error.
int handle_evp_error(const km_symm_ctx* ctx);
