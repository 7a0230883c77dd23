// securechannel: resume (mutual proof of the link key over fresh nonces) and rekey (a new key
// agreement, proven under the old link key, that replaces it) on established contexts.
//
// Both exchanges need state 4: before that the link key is all zero, and anyone who knows the
// two identities could answer a resume or drive a rekey.
#include <cstring>

#include "core/base/log.h"
#include "core/base/random.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/ec_agree.h"
#include "protocols/auth_v2/auth_v2.h"
#include "protocols/auth_v2/auth_v2_cmd.h"
#include "protocols/auth_v2/auth_v2_ctx.h"

namespace {

// Departure: resume and rekey need state 4 (see above), where the reference requires no state.
auth_ctx* established_in_role(const uint8_t* rec, uint32_t role) {
    auth_ctx* ctx = auth_v2_ctx_in_role(rec, role);
    if (ctx == nullptr) return nullptr;
    if (ctx->state != AUTH_STATE_ESTABLISHED) {
        TVK_ERROR(0);
        return nullptr;
    }
    return ctx;
}

// Computes a tag and compares it with the received one; the computed tag is wiped.
int check(int (*tag_fn)(const auth_ctx*, uint8_t*), const auth_ctx* ctx, const uint8_t* received,
          int mismatch) {
    uint8_t tag[AUTH_TAG_SIZE];
    int result = tag_fn(ctx, tag);
    if (result == 1 && auth_v2_tags_equal(tag, received) != 1) result = mismatch;
    secure_wipe(tag, sizeof tag);
    if (result != 1) TVK_ERROR(result);
    return result;
}

int draw_nonce(uint8_t* nonce) {
    const int result = rand_bytes(AUTH_NONCE_SIZE, nonce);
    if (result != 1) TVK_ERROR(ST_NO_RANDOM);
    return result;
}

// A new own key pair for the rekey; a failure keeps the old pair.
int new_key_pair(auth_ctx* ctx) {
    const int result = ec_p521_generate(ctx);
    if (result != 1) TVK_ERROR(ST_KEYGEN_FAILED);
    return result;
}

int agree(auth_ctx* ctx, const uint8_t* point) {
    const int result = ecdh_shared_secret(ctx, point, AUTH_POINT_MAX);
    if (result != 1) TVK_ERROR(result);
    return result;
}

}  // namespace

// 0x516: a fresh server nonce, kept and answered at +8.
int32_t auth_v2_resume_start(uint8_t* rec) {
    constexpr uint32_t kResult = 40;
    auth_ctx* ctx = established_in_role(rec, AUTH_ROLE_SERVER);
    if (ctx == nullptr) return auth_v2_reply(rec, kResult, 0);
    const int result = draw_nonce(ctx->nonce_a);
    if (result == 1) std::memcpy(rec + 8, ctx->nonce_a, AUTH_NONCE_SIZE);
    return auth_v2_reply(rec, kResult, result);
}

// 0x50D: takes the server nonce at +8; answers the client nonce at +40 and its tag at +72.
int32_t auth_v2_resume_respond(uint8_t* rec) {
    constexpr uint32_t kResult = 136;
    auth_ctx* ctx = established_in_role(rec, AUTH_ROLE_CLIENT);
    if (ctx == nullptr) return auth_v2_reply(rec, kResult, 0);
    std::memcpy(ctx->nonce_a, rec + 8, AUTH_NONCE_SIZE);
    int result = draw_nonce(ctx->nonce_b);
    if (result != 1) return auth_v2_reply(rec, kResult, result);
    std::memcpy(rec + 40, ctx->nonce_b, AUTH_NONCE_SIZE);
    return auth_v2_reply(rec, kResult, auth_v2_client_resume_tag(ctx, rec + 72));
}

// 0x50E: takes the client nonce at +72 and checks its tag at +104; answers the server tag at
// +8, which is left as it was when the client's tag does not match.
int32_t auth_v2_resume_confirm(uint8_t* rec) {
    constexpr uint32_t kResult = 168;
    auth_ctx* ctx = established_in_role(rec, AUTH_ROLE_SERVER);
    if (ctx == nullptr) return auth_v2_reply(rec, kResult, 0);
    std::memcpy(ctx->nonce_b, rec + 72, AUTH_NONCE_SIZE);
    const int result = check(auth_v2_client_resume_tag, ctx, rec + 104, ST_RESUME_MISMATCH);
    if (result != 1) return auth_v2_reply(rec, kResult, result);
    return auth_v2_reply(rec, kResult, auth_v2_server_resume_tag(ctx, rec + 8));
}

// 0x50F: the server tag at +8 must match.
int32_t auth_v2_resume_finish(uint8_t* rec) {
    constexpr uint32_t kResult = 72;
    auth_ctx* ctx = established_in_role(rec, AUTH_ROLE_CLIENT);
    if (ctx == nullptr) return auth_v2_reply(rec, kResult, 0);
    return auth_v2_reply(rec, kResult, check(auth_v2_server_resume_tag, ctx, rec + 8, ST_RESUME_MISMATCH));
}

// 0x510: a new server key pair, its point answered at +8.
int32_t auth_v2_rekey_start(uint8_t* rec) {
    constexpr uint32_t kResult = 144;
    auth_ctx* ctx = established_in_role(rec, AUTH_ROLE_SERVER);
    if (ctx == nullptr) return auth_v2_reply(rec, kResult, 0);
    const int result = new_key_pair(ctx);
    if (result == 1) std::memcpy(rec + 8, ctx->own_pub, AUTH_POINT_MAX);
    return auth_v2_reply(rec, kResult, result);
}

// 0x511: a new client key pair agreed with the server point at +8; answers the new point at
// +141 and the client rekey tag at +274.
int32_t auth_v2_rekey_respond(uint8_t* rec) {
    constexpr uint32_t kResult = 340;
    auth_ctx* ctx = established_in_role(rec, AUTH_ROLE_CLIENT);
    if (ctx == nullptr) return auth_v2_reply(rec, kResult, 0);
    int result = new_key_pair(ctx);
    if (result == 1) result = agree(ctx, rec + 8);
    if (result != 1) return auth_v2_reply(rec, kResult, result);
    std::memcpy(rec + 141, ctx->own_pub, AUTH_POINT_MAX);
    return auth_v2_reply(rec, kResult, auth_v2_client_rekey_tag(ctx, rec + 274));
}

// 0x512: agrees with the client point at +8, checks the client rekey tag at +141, answers the
// server rekey tag at +205 and derives the new link key.
int32_t auth_v2_rekey_confirm(uint8_t* rec) {
    constexpr uint32_t kResult = 272;
    auth_ctx* ctx = established_in_role(rec, AUTH_ROLE_SERVER);
    if (ctx == nullptr) return auth_v2_reply(rec, kResult, 0);
    int result = agree(ctx, rec + 8);
    if (result == 1) result = check(auth_v2_client_rekey_tag, ctx, rec + 141, ST_TAG_MISMATCH);
    if (result == 1) result = auth_v2_server_rekey_tag(ctx, rec + 205);
    if (result != 1) return auth_v2_reply(rec, kResult, result);
    ctx->state = AUTH_STATE_CONFIRMED;
    return auth_v2_reply(rec, kResult, auth_v2_finalize(ctx->id));
}

// 0x513: the server rekey tag at +8 must match; derives the new link key.
int32_t auth_v2_rekey_finish(uint8_t* rec) {
    constexpr uint32_t kResult = 72;
    auth_ctx* ctx = established_in_role(rec, AUTH_ROLE_CLIENT);
    if (ctx == nullptr) return auth_v2_reply(rec, kResult, 0);
    const int result = check(auth_v2_server_rekey_tag, ctx, rec + 8, ST_TAG_MISMATCH);
    if (result != 1) return auth_v2_reply(rec, kResult, result);
    ctx->state = AUTH_STATE_CONFIRMED;
    return auth_v2_reply(rec, kResult, auth_v2_finalize(ctx->id));
}
