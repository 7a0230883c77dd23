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
#include "protocols/common/tag_builder.h"

namespace {

// Departure: resume and rekey need state 4 (see above), where the reference requires no state.
auth_ctx* established_in_role(int32_t id, uint32_t role) {
    auth_ctx* ctx = auth_v2_ctx_in_role(id, role);
    if (ctx == nullptr) return nullptr;
    if (ctx->state != AUTH_STATE_ESTABLISHED) {
        TVK_ERROR(0);
        return nullptr;
    }
    return ctx;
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

int auth_v2_resume_start(int32_t id, uint8_t* server_nonce_out) {
    auth_ctx* ctx = established_in_role(id, AUTH_ROLE_SERVER);
    if (ctx == nullptr) return 0;
    const int result = draw_nonce(ctx->nonce_a);
    if (result == 1) std::memcpy(server_nonce_out, ctx->nonce_a, AUTH_NONCE_SIZE);
    return result;
}

int auth_v2_resume_respond(int32_t id, const uint8_t* server_nonce, uint8_t* client_nonce_out,
                           uint8_t* client_tag_out) {
    auth_ctx* ctx = established_in_role(id, AUTH_ROLE_CLIENT);
    if (ctx == nullptr) return 0;
    std::memcpy(ctx->nonce_a, server_nonce, AUTH_NONCE_SIZE);
    const int result = draw_nonce(ctx->nonce_b);
    if (result != 1) return result;
    std::memcpy(client_nonce_out, ctx->nonce_b, AUTH_NONCE_SIZE);
    return auth_v2_client_resume_tag(ctx, client_tag_out);
}

int auth_v2_resume_confirm(int32_t id, const uint8_t* client_nonce, const uint8_t* client_tag,
                           uint8_t* server_tag_out) {
    auth_ctx* ctx = established_in_role(id, AUTH_ROLE_SERVER);
    if (ctx == nullptr) return 0;
    std::memcpy(ctx->nonce_b, client_nonce, AUTH_NONCE_SIZE);
    const int result =
        tag_check(auth_v2_client_resume_tag, ctx, client_tag, AUTH_TAG_SIZE, ST_RESUME_MISMATCH);
    if (result != 1) return result;
    return auth_v2_server_resume_tag(ctx, server_tag_out);
}

int auth_v2_resume_finish(int32_t id, const uint8_t* server_tag) {
    auth_ctx* ctx = established_in_role(id, AUTH_ROLE_CLIENT);
    if (ctx == nullptr) return 0;
    return tag_check(auth_v2_server_resume_tag, ctx, server_tag, AUTH_TAG_SIZE, ST_RESUME_MISMATCH);
}

int auth_v2_rekey_start(int32_t id, uint8_t* server_point_out) {
    auth_ctx* ctx = established_in_role(id, AUTH_ROLE_SERVER);
    if (ctx == nullptr) return 0;
    const int result = new_key_pair(ctx);
    if (result == 1) std::memcpy(server_point_out, ctx->own_pub, AUTH_POINT_MAX);
    return result;
}

int auth_v2_rekey_respond(int32_t id, const uint8_t* server_point, uint8_t* client_point_out,
                          uint8_t* client_tag_out) {
    auth_ctx* ctx = established_in_role(id, AUTH_ROLE_CLIENT);
    if (ctx == nullptr) return 0;
    int result = new_key_pair(ctx);
    if (result == 1) result = agree(ctx, server_point);
    if (result != 1) return result;
    std::memcpy(client_point_out, ctx->own_pub, AUTH_POINT_MAX);
    return auth_v2_client_rekey_tag(ctx, client_tag_out);
}

int auth_v2_rekey_confirm(int32_t id, const uint8_t* client_point, const uint8_t* client_tag,
                          uint8_t* server_tag_out) {
    auth_ctx* ctx = established_in_role(id, AUTH_ROLE_SERVER);
    if (ctx == nullptr) return 0;
    int result = agree(ctx, client_point);
    if (result == 1)
        result = tag_check(auth_v2_client_rekey_tag, ctx, client_tag, AUTH_TAG_SIZE, ST_TAG_MISMATCH);
    if (result == 1) result = auth_v2_server_rekey_tag(ctx, server_tag_out);
    if (result != 1) return result;
    ctx->state = AUTH_STATE_CONFIRMED;
    return auth_v2_finalize(ctx->id);
}

int auth_v2_rekey_finish(int32_t id, const uint8_t* server_tag) {
    auth_ctx* ctx = established_in_role(id, AUTH_ROLE_CLIENT);
    if (ctx == nullptr) return 0;
    const int result = tag_check(auth_v2_server_rekey_tag, ctx, server_tag, AUTH_TAG_SIZE, ST_TAG_MISMATCH);
    if (result != 1) return result;
    ctx->state = AUTH_STATE_CONFIRMED;
    return auth_v2_finalize(ctx->id);
}

// 0x516: a fresh server nonce, kept and answered.
int32_t auth_v2_cmd_resume_start(uint8_t* rec) {
    return cmd_call(rec, CMD_AUTH2_RESUME_START, auth_v2_resume_start,
                    rec_layout::auth2_nonce_out::nonce_out);
}

// 0x50D: takes the server nonce; answers the client nonce and its tag.
int32_t auth_v2_cmd_resume_respond(uint8_t* rec) {
    namespace f = rec_layout::auth2_resume_respond;
    return cmd_call(rec, CMD_AUTH2_RESUME_RESPOND, auth_v2_resume_respond, f::server_nonce,
                    f::client_nonce_out, f::client_tag_out);
}

// 0x50E: takes the client nonce and checks its tag; answers the server tag, which is left as it
// was when the client's tag does not match.
int32_t auth_v2_cmd_resume_confirm(uint8_t* rec) {
    namespace f = rec_layout::auth2_resume_confirm;
    return cmd_call(rec, CMD_AUTH2_RESUME_CONFIRM, auth_v2_resume_confirm, f::client_nonce, f::client_tag,
                    f::server_tag_out);
}

// 0x50F: the server tag must match.
int32_t auth_v2_cmd_resume_finish(uint8_t* rec) {
    return cmd_call(rec, CMD_AUTH2_RESUME_FINISH, auth_v2_resume_finish, rec_layout::auth2_tag_in::tag);
}

// 0x510: a new server key pair, its point answered.
int32_t auth_v2_cmd_rekey_start(uint8_t* rec) {
    return cmd_call(rec, CMD_AUTH2_REKEY_START, auth_v2_rekey_start, rec_layout::auth2_point_out::point_out);
}

// 0x511: a new client key pair agreed with the server point; answers the new point and the
// client rekey tag.
int32_t auth_v2_cmd_rekey_respond(uint8_t* rec) {
    namespace f = rec_layout::auth2_rekey_respond;
    return cmd_call(rec, CMD_AUTH2_REKEY_RESPOND, auth_v2_rekey_respond, f::server_point, f::client_point_out,
                    f::client_tag_out);
}

// 0x512: agrees with the client point, checks the client rekey tag, answers the server rekey
// tag and derives the new link key.
int32_t auth_v2_cmd_rekey_confirm(uint8_t* rec) {
    namespace f = rec_layout::auth2_rekey_confirm;
    return cmd_call(rec, CMD_AUTH2_REKEY_CONFIRM, auth_v2_rekey_confirm, f::client_point, f::client_tag,
                    f::server_tag_out);
}

// 0x513: the server rekey tag must match; derives the new link key.
int32_t auth_v2_cmd_rekey_finish(uint8_t* rec) {
    return cmd_call(rec, CMD_AUTH2_REKEY_FINISH, auth_v2_rekey_finish, rec_layout::auth2_tag_in::tag);
}
