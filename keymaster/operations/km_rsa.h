// The RSA engine: encryption, decryption and key unwrapping with no padding, PKCS#1 v1.5 or
// OAEP; signing and verification with no padding, PKCS#1 v1.5 or PSS, with or without a digest.
#pragma once

#include <cstdint>

#include "operations/km_asymm_ctx.h"

int km_rsa_begin(KM_OPERATION* operation, const KM_KEY_BLOB* key);
int km_rsa_finish(KM_OPERATION* operation, KM_OPERATION_ARGS* args);
// Signs into `sig` (capacity `*sig_len` on entry, the signature's length on return) or
// verifies `sig`.
int km_rsa_sv_finish(int sign, km_asymm_ctx* ctx, uint8_t* sig, uint32_t* sig_len);
int rsa_oaep_set_md(km_asymm_ctx* ctx);
