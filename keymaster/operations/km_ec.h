// The EC engine: ECDSA and ECDH on the NIST curves, Ed25519 signing and X25519 agreement, chosen
// by the key's curve and the operation's purpose.
#pragma once

#include <cstdint>

#include "operations/km_asymm_ctx.h"

// The most a curve-25519 message may hold.
constexpr uint32_t KM_ED25519_MAX_MESSAGE = 16 * 1024;

int km_ec_begin(KM_OPERATION* operation, const KM_KEY_BLOB* key);
int km_ec_update(KM_OPERATION* operation, KM_OPERATION_ARGS* args);
int km_ec_finish(KM_OPERATION* operation, KM_OPERATION_ARGS* args);
// ECDSA: signs into `sig` (capacity `*sig_len`, then the signature's length) or verifies it.
int km_ec_sv_finish(km_asymm_ctx* ctx, uint8_t* sig, uint32_t* sig_len);
