// securechannel: the second-generation link key and the six handshake, resume and rekey tags.
// Each input is assembled in a heap buffer that is wiped before it is freed, as is every
// intermediate digest: they hold the shared secret or the link key.
#include <tee_internal_api.h>

#include <cstring>

#include "core/digest.h"
#include "core/log.h"
#include "core/random.h"
#include "core/status.h"
#include "core/wipe.h"
#include "protocols/auth_v2_ctx.h"

namespace {

struct piece {
    const void* bytes;
    uint32_t len;
};

piece ids(const auth_ctx* ctx) {
    return {ctx->server_identity, auth_identity_len(ctx->server_identity)};
}
piece idc(const auth_ctx* ctx) {
    return {ctx->client_identity, auth_identity_len(ctx->client_identity)};
}
piece z(const auth_ctx* ctx) {
    return {ctx->shared_secret, AUTH_SECRET_SIZE};
}
piece lk(const auth_ctx* ctx) {
    return {const_cast<auth_ctx*>(ctx)->key_block + AUTH_KB_SALT_SIZE, AUTH_LINK_KEY_SIZE};
}

// Concatenates the pieces into a new buffer of *len bytes; null when memory runs out.
uint8_t* concat(const piece* pieces, uint32_t count, uint32_t* len) {
    uint32_t total = 0;
    for (uint32_t i = 0; i < count; ++i) total += pieces[i].len;
    auto* buffer = static_cast<uint8_t*>(TEE_Malloc(total == 0 ? 1 : total, 0));
    if (buffer == nullptr) return nullptr;
    uint8_t* at = buffer;
    for (uint32_t i = 0; i < count; ++i) {
        if (pieces[i].len != 0) std::memcpy(at, pieces[i].bytes, pieces[i].len);
        at += pieces[i].len;
    }
    *len = total;
    return buffer;
}

void wipe_free(uint8_t* buffer, uint32_t len) {
    secure_wipe(buffer, len);
    TEE_Free(buffer);
}

// HMAC-SHA512 under the first 32 bytes of key over the pieces.
int hmac_over(const uint8_t* key, const piece* pieces, uint32_t count, uint8_t* out) {
    uint32_t len = 0;
    uint8_t* data = concat(pieces, count, &len);
    if (data == nullptr) {
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    int result = crypt_hmac_sha512(key, data, len, out) == 1 ? 1 : ST_HMAC_FAILED;
    if (result != 1) TVK_ERROR(result);
    wipe_free(data, len);
    return result;
}

// K = SHA-512 over the key pieces; tag = HMAC-SHA512 under K's first 32 bytes over the others.
int keyed_tag(const piece* key_pieces, uint32_t key_count, const piece* pieces, uint32_t count,
              uint8_t* out) {
    uint32_t len = 0;
    uint8_t* data = concat(key_pieces, key_count, &len);
    if (data == nullptr) {
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    uint8_t k[64];
    int result = crypt_sha512(data, len, k) == 1 ? 1 : ST_SHA512_FAILED;
    wipe_free(data, len);
    if (result == 1) {
        result = hmac_over(k, pieces, count, out);
    } else {
        TVK_ERROR(result);
    }
    secure_wipe(k, sizeof k);
    return result;
}

}  // namespace

int auth_v2_client_confirm_tag(const auth_ctx* ctx, uint8_t salt_flag, uint8_t* out) {
    // salt_a takes part only under flag 1; both devices must be handed the same flag.
    const piece key[] = {z(ctx), {ctx->salt_a, salt_flag == 1 ? 16u : 0u}, ids(ctx), idc(ctx)};
    const piece msg[] = {ids(ctx), idc(ctx)};
    return keyed_tag(key, 4, msg, 2, out);
}

int auth_v2_server_confirm_tag(const auth_ctx* ctx, uint8_t* out) {
    const piece key[] = {z(ctx), ids(ctx), idc(ctx)};
    const piece msg[] = {idc(ctx), ids(ctx)};
    return keyed_tag(key, 3, msg, 2, out);
}

int auth_v2_client_resume_tag(const auth_ctx* ctx, uint8_t* out) {
    const piece msg[] = {{ctx->nonce_a, AUTH_NONCE_SIZE}, {ctx->nonce_b, AUTH_NONCE_SIZE}, ids(ctx), idc(ctx)};
    return hmac_over(static_cast<const uint8_t*>(lk(ctx).bytes), msg, 4, out);
}

int auth_v2_server_resume_tag(const auth_ctx* ctx, uint8_t* out) {
    const piece msg[] = {{ctx->nonce_b, AUTH_NONCE_SIZE}, {ctx->nonce_a, AUTH_NONCE_SIZE}, idc(ctx), ids(ctx)};
    return hmac_over(static_cast<const uint8_t*>(lk(ctx).bytes), msg, 4, out);
}

int auth_v2_client_rekey_tag(const auth_ctx* ctx, uint8_t* out) {
    const piece key[] = {lk(ctx), ids(ctx), idc(ctx)};
    const piece msg[] = {z(ctx), ids(ctx), idc(ctx)};
    return keyed_tag(key, 3, msg, 3, out);
}

int auth_v2_server_rekey_tag(const auth_ctx* ctx, uint8_t* out) {
    const piece key[] = {lk(ctx), idc(ctx), ids(ctx)};
    const piece msg[] = {z(ctx), idc(ctx), ids(ctx)};
    return keyed_tag(key, 3, msg, 3, out);
}

int auth_v2_derive_link_key(auth_ctx* ctx) {
    const int drawn = rand_bytes(AUTH_KB_SALT_SIZE, ctx->key_block);
    if (drawn != 1) {
        TVK_ERROR(ST_NO_RANDOM);
        return drawn;
    }
    const bool server = ctx->role == AUTH_ROLE_SERVER;
    const piece pc = {server ? ctx->peer_pub : ctx->own_pub_copy, AUTH_POINT_MAX};
    const piece ps = {server ? ctx->own_pub_copy : ctx->peer_pub, AUTH_POINT_MAX};
    const piece pieces[] = {z(ctx), pc, ps, ids(ctx), idc(ctx)};
    uint32_t len = 0;
    uint8_t* data = concat(pieces, 5, &len);
    if (data == nullptr) {
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    uint8_t mac[32];
    const int result = crypt_hmac_sha256_b(ctx->shared_secret, data, len, mac);
    if (result == 1) std::memcpy(auth_link_key(ctx), mac, sizeof mac);
    secure_wipe(mac, sizeof mac);
    wipe_free(data, len);
    return result;
}
