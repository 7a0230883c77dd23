// securechannel: the second-generation link key and the six handshake, resume and rekey tags.
// Each input is assembled in a heap buffer that is wiped before it is freed, as is every
// intermediate digest: they hold the shared secret or the link key.
#include <tee_internal_api.h>

#include <cstring>

#include "core/base/log.h"
#include "core/base/random.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/digest.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/common/tag_builder.h"

namespace {

// Lays out the inputs of the tags and of the link key as lists of pieces, each a pointer and
// length into the context. Identities are named by client and server, not by own and peer, so both
// devices build the same bytes. Resume and rekey tags need a link key already in the key block,
// put there by auth_v2_derive_link_key or by a state import.
tag_piece ids(const auth_ctx* ctx) {
    return {ctx->server_identity, auth_identity_len(ctx->server_identity)};
}
tag_piece idc(const auth_ctx* ctx) {
    return {ctx->client_identity, auth_identity_len(ctx->client_identity)};
}
tag_piece z(const auth_ctx* ctx) {
    return {ctx->shared_secret, AUTH_SECRET_SIZE};
}
// The link key starts behind the salt in the key block.
tag_piece lk(const auth_ctx* ctx) {
    return {const_cast<auth_ctx*>(ctx)->key_block + AUTH_KB_SALT_SIZE, AUTH_LINK_KEY_SIZE};
}

}  // namespace

int auth_v2_client_confirm_tag(const auth_ctx* ctx, uint8_t salt_flag, uint8_t* out) {
    // salt_a takes part only under flag 1; both devices must be handed the same flag.
    const tag_piece key[] = {z(ctx), {ctx->salt_a, salt_flag == 1 ? 16u : 0u}, ids(ctx), idc(ctx)};
    // The server's tag has these two pieces swapped. Without the salt both tags use the same key
    // pieces, so this order alone keeps one from passing as the other.
    const tag_piece msg[] = {ids(ctx), idc(ctx)};
    return tag_keyed(TAG_SHA512, key, 4, msg, 2, out);
}

int auth_v2_server_confirm_tag(const auth_ctx* ctx, uint8_t* out) {
    const tag_piece key[] = {z(ctx), ids(ctx), idc(ctx)};
    const tag_piece msg[] = {idc(ctx), ids(ctx)};
    return tag_keyed(TAG_SHA512, key, 3, msg, 2, out);
}

int auth_v2_client_resume_tag(const auth_ctx* ctx, uint8_t* out) {
    // The server's tag swaps both the nonces and the identities. No shared secret is needed, only
    // the link key.
    const tag_piece msg[] = {{ctx->nonce_a, AUTH_NONCE_SIZE}, {ctx->nonce_b, AUTH_NONCE_SIZE}, ids(ctx), idc(ctx)};
    return tag_hmac(TAG_SHA512, static_cast<const uint8_t*>(lk(ctx).bytes), msg, 4, out);
}

int auth_v2_server_resume_tag(const auth_ctx* ctx, uint8_t* out) {
    const tag_piece msg[] = {{ctx->nonce_b, AUTH_NONCE_SIZE}, {ctx->nonce_a, AUTH_NONCE_SIZE}, idc(ctx), ids(ctx)};
    return tag_hmac(TAG_SHA512, static_cast<const uint8_t*>(lk(ctx).bytes), msg, 4, out);
}

int auth_v2_client_rekey_tag(const auth_ctx* ctx, uint8_t* out) {
    // The current link key vouches for the new shared secret in the message. Once
    // auth_v2_derive_link_key has run, this would use the replaced key instead.
    const tag_piece key[] = {lk(ctx), ids(ctx), idc(ctx)};
    const tag_piece msg[] = {z(ctx), ids(ctx), idc(ctx)};
    return tag_keyed(TAG_SHA512, key, 3, msg, 3, out);
}

int auth_v2_server_rekey_tag(const auth_ctx* ctx, uint8_t* out) {
    const tag_piece key[] = {lk(ctx), idc(ctx), ids(ctx)};
    const tag_piece msg[] = {z(ctx), idc(ctx), ids(ctx)};
    return tag_keyed(TAG_SHA512, key, 3, msg, 3, out);
}

int auth_v2_derive_link_key(auth_ctx* ctx) {
    // The salt goes straight into the key block but is not among the pieces below, so two devices
    // with different salts still derive the same link key.
    const int drawn = rand_bytes(AUTH_KB_SALT_SIZE, ctx->key_block);
    if (drawn != 1) {
        TVK_ERROR(ST_NO_RANDOM);
        return drawn;
    }
    const bool server = ctx->role == AUTH_ROLE_SERVER;
    // The client's point goes first on both devices, whichever of them holds it as its own. Points
    // enter at full AUTH_POINT_MAX size, so bytes behind a shorter point count too.
    const tag_piece pc = {server ? ctx->peer_pub : ctx->own_pub_copy, AUTH_POINT_MAX};
    const tag_piece ps = {server ? ctx->own_pub_copy : ctx->peer_pub, AUTH_POINT_MAX};
    const tag_piece pieces[] = {z(ctx), pc, ps, ids(ctx), idc(ctx)};
    uint32_t len = 0;
    uint8_t* data = tag_concat(pieces, 5, &len);
    if (data == nullptr) {
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    uint8_t mac[32];
    const int result = crypt_hmac_sha256_b(ctx->shared_secret, data, len, mac);
    // The link key is replaced only when the HMAC succeeded.
    if (result == 1) std::memcpy(auth_link_key(ctx), mac, sizeof mac);
    secure_wipe(mac, sizeof mac);
    tag_wipe_free(data, len);
    return result;
}
