// securechannel: first-generation resume (mutual proof of the link key over fresh nonces) and
// rekey (a new key agreement, proven under the old link key, that replaces it).
//
// Both exchanges need an established context (state 4), whatever its role: before that the
// link key is all zero, so anyone who knows the two identities could answer a resume, and a
// rekey would take a fresh context to state 4 behind tags anyone can compute.
#include <cstring>

#include "core/base/cmd_fields.h"
#include "core/base/log.h"
#include "core/base/random.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/ec_agree.h"
#include "protocols/auth_v1/auth_v1.h"
#include "protocols/auth_v1/auth_v1_ctx.h"
#include "protocols/auth_v2/auth_v2_ctx.h"

namespace {

auth_ctx* established(int32_t id) {
    auth_ctx* ctx = auth_v1_find_ctx(id);
    if (ctx == nullptr) return nullptr;
    if (ctx->state != AUTH_STATE_ESTABLISHED) {
        TVK_ERROR(0);
        return nullptr;
    }
    return ctx;
}

int draw_nonce(uint8_t* nonce) {
    if (rand_bytes(AUTH_V1_NONCE_SIZE, nonce) == 1) return 1;
    TVK_ERROR(0);
    return 0;
}

// A new own key pair; a failure keeps the old one. 0 when the point is not a P-256 point.
int new_key_pair(auth_ctx* ctx) {
    int result = ec_p256_generate(ctx);
    if (result == 1 && ctx->own_pub_len != AUTH_P256_POINT) result = 0;
    if (result != 1) TVK_ERROR(result);
    return result;
}

// The rekey agreement: 0 without an own key (a restored context that never ran rekey start).
int agree(auth_ctx* ctx, const uint8_t* point) {
    const int result = ecdh_shared_secret_b(ctx, point, AUTH_P256_POINT);
    if (result != 1) TVK_ERROR(result);
    return result;
}

int confirm_and_finalize(auth_ctx* ctx) {
    ctx->state = AUTH_STATE_CONFIRMED;
    return auth_v1_finalize(ctx->id);
}

}  // namespace

int auth_v1_resume_start(int32_t id, uint8_t* nonce_out) {
    auth_ctx* ctx = established(id);
    if (ctx == nullptr) return 0;
    const int result = draw_nonce(ctx->nonce_a);
    if (result == 1) std::memcpy(nonce_out, ctx->nonce_a, AUTH_V1_NONCE_SIZE);
    return result;
}

int auth_v1_resume_respond(int32_t id, const uint8_t* peer_nonce, uint8_t* own_nonce_out,
                           uint8_t* client_tag_out) {
    auth_ctx* ctx = established(id);
    if (ctx == nullptr) return 0;
    std::memcpy(ctx->nonce_a, peer_nonce, AUTH_V1_NONCE_SIZE);
    const int result = draw_nonce(ctx->nonce_b);
    if (result != 1) return result;
    std::memcpy(own_nonce_out, ctx->nonce_b, AUTH_V1_NONCE_SIZE);
    return auth_v1_client_resume_tag(ctx, client_tag_out);
}

int auth_v1_resume_confirm(int32_t id, const uint8_t* peer_nonce, const uint8_t* client_tag,
                           uint8_t* server_tag_out) {
    auth_ctx* ctx = established(id);
    if (ctx == nullptr) return 0;
    std::memcpy(ctx->nonce_b, peer_nonce, AUTH_V1_NONCE_SIZE);
    const int result = auth_v1_check_tag(auth_v1_client_resume_tag, ctx, client_tag);
    if (result != 1) return result;
    return auth_v1_server_resume_tag(ctx, server_tag_out);
}

int auth_v1_resume_finish(int32_t id, const uint8_t* server_tag) {
    auth_ctx* ctx = established(id);
    if (ctx == nullptr) return 0;
    return auth_v1_check_tag(auth_v1_server_resume_tag, ctx, server_tag);
}

int auth_v1_rekey_start(int32_t id, uint8_t* point_out) {
    auth_ctx* ctx = established(id);
    if (ctx == nullptr) return 0;
    const int result = new_key_pair(ctx);
    if (result == 1) std::memcpy(point_out, ctx->own_pub, AUTH_P256_POINT);
    return result;
}

int auth_v1_rekey_respond(int32_t id, const uint8_t* peer_point, uint8_t* point_out,
                          uint8_t* client_tag_out) {
    auth_ctx* ctx = established(id);
    if (ctx == nullptr) return 0;
    int result = new_key_pair(ctx);
    if (result == 1) result = agree(ctx, peer_point);
    if (result == 1) result = auth_v1_client_rekey_tag(ctx, client_tag_out);
    if (result == 1) std::memcpy(point_out, ctx->own_pub, AUTH_P256_POINT);
    return result;
}

int auth_v1_rekey_confirm(int32_t id, const uint8_t* peer_point, const uint8_t* client_tag,
                          uint8_t* server_tag_out) {
    auth_ctx* ctx = established(id);
    if (ctx == nullptr) return 0;
    int result = agree(ctx, peer_point);
    if (result == 1) result = auth_v1_check_tag(auth_v1_client_rekey_tag, ctx, client_tag);
    if (result == 1) result = auth_v1_server_rekey_tag(ctx, server_tag_out);
    if (result != 1) return result;
    return confirm_and_finalize(ctx);
}

int auth_v1_rekey_finish(int32_t id, const uint8_t* server_tag) {
    auth_ctx* ctx = established(id);
    if (ctx == nullptr) return 0;
    const int result = auth_v1_check_tag(auth_v1_server_rekey_tag, ctx, server_tag);
    if (result != 1) return result;
    return confirm_and_finalize(ctx);
}

// 0x723: the starting side's nonce, kept in nonce_a and answered.
int32_t auth_v1_cmd_resume_start(uint8_t* rec) {
    return cmd_call(rec, CMD_AUTH1_RESUME_START, auth_v1_resume_start,
                    rec_layout::auth1_nonce_out::nonce_out);
}

// 0x724: takes the peer nonce; answers the own nonce and the client resume tag.
int32_t auth_v1_cmd_resume_respond(uint8_t* rec) {
    namespace f = rec_layout::auth1_resume_respond;
    return cmd_call(rec, CMD_AUTH1_RESUME_RESPOND, auth_v1_resume_respond, f::peer_nonce, f::own_nonce_out,
                    f::client_tag_out);
}

// 0x725: takes the peer nonce and checks the client resume tag; answers the server resume tag,
// left as it was on a mismatch.
int32_t auth_v1_cmd_resume_confirm(uint8_t* rec) {
    namespace f = rec_layout::auth1_resume_confirm;
    return cmd_call(rec, CMD_AUTH1_RESUME_CONFIRM, auth_v1_resume_confirm, f::peer_nonce, f::client_tag,
                    f::server_tag_out);
}

// 0x726: the server resume tag must match.
int32_t auth_v1_cmd_resume_finish(uint8_t* rec) {
    return cmd_call(rec, CMD_AUTH1_RESUME_FINISH, auth_v1_resume_finish, rec_layout::auth1_tag_in::tag);
}

// 0x727: a new own key pair, its point answered.
int32_t auth_v1_cmd_rekey_start(uint8_t* rec) {
    return cmd_call(rec, CMD_AUTH1_REKEY_START, auth_v1_rekey_start, rec_layout::auth1_point_out::point_out);
}

// 0x728: a new key pair agreed with the peer point; answers the client rekey tag and the new point.
int32_t auth_v1_cmd_rekey_respond(uint8_t* rec) {
    namespace f = rec_layout::auth1_rekey_respond;
    return cmd_call(rec, CMD_AUTH1_REKEY_RESPOND, auth_v1_rekey_respond, f::peer_point, f::point_out,
                    f::client_tag_out);
}

// 0x729: agrees with the peer point, checks the client rekey tag, answers the server rekey tag
// and derives the new link key.
int32_t auth_v1_cmd_rekey_confirm(uint8_t* rec) {
    namespace f = rec_layout::auth1_rekey_confirm;
    return cmd_call(rec, CMD_AUTH1_REKEY_CONFIRM, auth_v1_rekey_confirm, f::peer_point, f::client_tag,
                    f::server_tag_out);
}

// 0x72A: the server rekey tag must match; derives the new link key.
int32_t auth_v1_cmd_rekey_finish(uint8_t* rec) {
    return cmd_call(rec, CMD_AUTH1_REKEY_FINISH, auth_v1_rekey_finish, rec_layout::auth1_tag_in::tag);
}
