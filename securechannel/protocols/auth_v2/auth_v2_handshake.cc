// securechannel: second-generation contexts: creation, destruction and the five-step handshake
// (client commitment, server hello, client response, server finish, client finish).
#include <openssl/crypto.h>

#include <cstring>

#include "core/base/log.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/digest.h"
#include "core/crypto/ec_agree.h"
#include "protocols/auth_v2/auth_v2.h"
#include "protocols/auth_v2/auth_v2_cmd.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/common/ctx_list.h"

namespace {

namespace create_rec = rec_layout::auth_create;

constexpr cmd_field kCreateResult = cmd_result(CMD_AUTH2_CREATE_SERVER);
static_assert(kCreateResult.offset == cmd_result(CMD_AUTH2_CREATE_CLIENT).offset);

constexpr uint8_t kCommitVersion = 2;
constexpr uint8_t kCommitType = 6;
constexpr uint8_t kCommitLength = 67;

int32_t create(uint8_t* rec,
               int (*create_fn)(int32_t*, const char*, uint32_t, const char*, uint32_t, const uint8_t*)) {
    const uint8_t* blob =
        rec_get_u32(rec, create_rec::restore) != 0 ? rec_at(rec, create_rec::sealed_blob) : nullptr;
    int32_t id = 0;
    const int result = create_fn(&id, reinterpret_cast<const char*>(rec_at(rec, create_rec::server_identity)),
                                 rec_get_u32(rec, create_rec::server_identity_len),
                                 reinterpret_cast<const char*>(rec_at(rec, create_rec::client_identity)),
                                 rec_get_u32(rec, create_rec::client_identity_len), blob);
    rec_put_i32(rec, REC_ID, id);
    return cmd_reply(rec, kCreateResult, result);
}

// Checks a received tag against the one this side computes; the computed tag is wiped.
int check_tag(int computed_result, uint8_t* computed, const uint8_t* received, int mismatch) {
    int result = computed_result;
    if (result == 1 && auth_v2_tags_equal(computed, received) != 1) result = mismatch;
    secure_wipe(computed, AUTH_TAG_SIZE);
    if (result != 1) TVK_ERROR(result);
    return result;
}

}  // namespace

auth_ctx* auth_v2_ctx_in_role(int32_t id, uint32_t role) {
    int32_t refusal = 0;
    return ctx_list_in(&g_ctx_list_auth_v2, id, role, CTX_ANY_STATE, &refusal);
}

int auth_v2_tags_equal(const uint8_t* a, const uint8_t* b) {
    return CRYPTO_memcmp(a, b, AUTH_TAG_SIZE) == 0 ? 1 : 0;
}

int auth_v2_client_commit(int32_t id, uint8_t* commitment_out) {
    auth_ctx* ctx = auth_v2_ctx_in_role(id, AUTH_ROLE_CLIENT);
    // Departure: a context restored from a sealed blob has no own key to commit to, and is refused.
    if (ctx == nullptr || ctx->own_pub == nullptr) return 0;
    uint8_t digest[64];
    if (crypt_sha512(ctx->own_pub, ctx->own_pub_len, digest) != 1) {
        TVK_ERROR(ST_SHA512_FAILED);
        return ST_SHA512_FAILED;
    }
    commitment_out[0] = kCommitVersion;
    commitment_out[1] = kCommitType;
    commitment_out[2] = kCommitLength;
    std::memcpy(commitment_out + 3, digest, sizeof digest);
    return 1;
}

int auth_v2_server_hello(int32_t id, const uint8_t* commitment, uint8_t* server_point_out) {
    auth_ctx* ctx = auth_v2_ctx_in_role(id, AUTH_ROLE_SERVER);
    // Departure: a restored context has no own point to answer with, and is refused.
    if (ctx == nullptr || ctx->own_pub == nullptr) return 0;
    std::memcpy(ctx->commitment, commitment, sizeof ctx->commitment);
    std::memcpy(server_point_out, ctx->own_pub, ctx->own_pub_len);
    ctx->state = AUTH_STATE_KEYS_EXCHANGED;
    return 1;
}

int auth_v2_client_respond(int32_t id, const uint8_t* server_point, uint8_t salt_flag,
                           uint8_t* client_point_out, uint8_t* client_tag_out) {
    auth_ctx* ctx = auth_v2_ctx_in_role(id, AUTH_ROLE_CLIENT);
    if (ctx == nullptr) return 0;
    int result = ecdh_shared_secret(ctx, server_point, AUTH_POINT_MAX);
    if (result != 1) {
        TVK_ERROR(result);
        return result;
    }
    if (ctx->own_pub_len != AUTH_POINT_MAX) return 0;
    std::memcpy(client_point_out, ctx->own_pub, AUTH_POINT_MAX);
    result = auth_v2_client_confirm_tag(ctx, salt_flag, client_tag_out);
    if (result != 1) return result;
    ctx->state = AUTH_STATE_KEYS_EXCHANGED;
    return 1;
}

int auth_v2_server_finish(int32_t id, const uint8_t* client_point, const uint8_t* client_tag,
                          uint8_t salt_flag, uint8_t* server_tag_out) {
    auth_ctx* ctx = auth_v2_ctx_in_role(id, AUTH_ROLE_SERVER);
    if (ctx == nullptr || ctx->state != AUTH_STATE_KEYS_EXCHANGED) return 0;
    uint8_t digest[64];
    int result = crypt_sha512(client_point, AUTH_POINT_MAX, digest) == 1 ? 1 : ST_SHA512_FAILED;
    if (result == 1 && auth_v2_tags_equal(digest, ctx->commitment) != 1) result = ST_SHA512_FAILED;
    if (result != 1) {
        TVK_ERROR(result);
        return result;
    }
    result = ecdh_shared_secret(ctx, client_point, AUTH_POINT_MAX);
    if (result != 1) {
        TVK_ERROR(result);
        return result;
    }
    uint8_t tag[AUTH_TAG_SIZE];
    result = check_tag(auth_v2_client_confirm_tag(ctx, salt_flag, tag), tag, client_tag, ST_TAG_MISMATCH);
    if (result != 1) return result;
    result = auth_v2_server_confirm_tag(ctx, server_tag_out);
    if (result != 1) return result;
    ctx->state = AUTH_STATE_CONFIRMED;
    return auth_v2_finalize(ctx->id);
}

int auth_v2_client_finish(int32_t id, const uint8_t* server_tag) {
    auth_ctx* ctx = auth_v2_ctx_in_role(id, AUTH_ROLE_CLIENT);
    if (ctx == nullptr || ctx->state != AUTH_STATE_KEYS_EXCHANGED) return 0;
    uint8_t tag[AUTH_TAG_SIZE];
    const int result = check_tag(auth_v2_server_confirm_tag(ctx, tag), tag, server_tag, ST_TAG_MISMATCH);
    if (result != 1) return result;
    ctx->state = AUTH_STATE_CONFIRMED;
    return auth_v2_finalize(ctx->id);
}

int32_t auth_v2_cmd_create_server(uint8_t* rec) {
    return create(rec, auth_v2_create_server);
}

int32_t auth_v2_cmd_create_client(uint8_t* rec) {
    return create(rec, auth_v2_create_client);
}

int32_t auth_v2_cmd_destroy(uint8_t* rec) {
    return cmd_reply(rec, cmd_result(CMD_AUTH2_DESTROY), auth_v2_destroy_ctx(rec_get_i32(rec, REC_ID)));
}

// 0x60A: the commitment message: header {2, 6, 67} and SHA-512 of the own point.
int32_t auth_v2_cmd_client_commit(uint8_t* rec) {
    return cmd_call(rec, CMD_AUTH2_CLIENT_COMMIT, auth_v2_client_commit,
                    rec_layout::auth2_client_commit::commitment_out);
}

// 0x60D: keeps the commitment digest, answers the own point.
int32_t auth_v2_cmd_server_hello(uint8_t* rec) {
    namespace f = rec_layout::auth2_server_hello;
    return cmd_call(rec, CMD_AUTH2_SERVER_HELLO, auth_v2_server_hello, f::commitment, f::server_point_out);
}

// 0x60B: agrees with the server point; answers the own point and the client confirmation tag
// under the salt flag.
int32_t auth_v2_cmd_client_respond(uint8_t* rec) {
    namespace f = rec_layout::auth2_client_respond;
    return cmd_call(rec, CMD_AUTH2_CLIENT_RESPOND, auth_v2_client_respond, f::server_point,
                    cmd_byte{f::salt_flag}, f::client_point_out, f::client_tag_out);
}

// 0x60E: the client point must hash to the commitment and its tag must match; answers the
// server confirmation tag and establishes the context.
int32_t auth_v2_cmd_server_finish(uint8_t* rec) {
    namespace f = rec_layout::auth2_server_finish;
    return cmd_call(rec, CMD_AUTH2_SERVER_FINISH, auth_v2_server_finish, f::client_point, f::client_tag,
                    cmd_byte{f::salt_flag}, f::server_tag_out);
}

// 0x60C: the server confirmation tag must match; establishes the context.
int32_t auth_v2_cmd_client_finish(uint8_t* rec) {
    return cmd_call(rec, CMD_AUTH2_CLIENT_FINISH, auth_v2_client_finish, rec_layout::auth2_tag_in::tag);
}
