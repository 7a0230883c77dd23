// securechannel: elliptic-curve key pairs and ECDH of an authentication context (P-256 for the
// first generation, P-521 for the second).
#pragma once

#include <cstdint>

#include "core/base/auth_ctx.h"

// A new key pair; the context's previous key and point are replaced only when the new pair is
// complete. 1; -1 no memory; -3 the key could not be made or encoded.
int ec_p256_generate(auth_ctx* ctx);
// As above on P-521; also copies the point into own_pub_copy.
int ec_p521_generate(auth_ctx* ctx);

// Frees own_key and own_pub and clears both (one operation under three names).
void ec_key_release(auth_ctx* ctx);
void ec_key_release_p256(auth_ctx* ctx);
void ec_key_release_p521(auth_ctx* ctx);

// Copies the received point (1 to 133 bytes) into peer_pub, decodes it in the own key's group
// and writes the x-coordinate of the shared point into shared_secret (32 or 66 bytes).
// 1; 0 bad argument; -4 no own key, or the point does not decode, or the agreement fails.
int ecdh_shared_secret(auth_ctx* ctx, const uint8_t* peer, uint32_t length);
// The same agreement; any length up to 133 (zero included); no own key is a bad argument (0).
int ecdh_shared_secret_b(auth_ctx* ctx, const uint8_t* peer, uint32_t length);
