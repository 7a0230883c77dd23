// securechannel: first-generation context commands: creation, destruction, the four handshake
// steps and the export. Fields are raw (points, short tags, salts, tags) at fixed offsets.
#include <cstring>

#include "core/base/cmd_fields.h"
#include "core/base/log.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/ec_agree.h"
#include "core/store/seal.h"
#include "protocols/auth_v1/auth_v1.h"
#include "protocols/auth_v1/auth_v1_ctx.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/common/ctx_list.h"

namespace {

namespace create_rec = rec_layout::auth_create;

// Runs the four-step handshake between a server and a client context, and the commands around it.
// The server's hello gives out its point and short tag; the client agrees on the secret and
// answers with its point and confirmation tag; the server agrees in turn, checks that tag and
// answers with its own, which the client checks last. The state moves from created through keys
// exchanged and confirmed to established, and ctx_in refuses a step whose role or state does not
// fit. The command handlers map record fields to functions that work on plain pointers.
constexpr cmd_field kCreateResult = cmd_result(CMD_AUTH1_CREATE_SERVER);
// create() writes the result of both create commands through kCreateResult, so the build must stop
// if their result offsets ever differ.
static_assert(kCreateResult.offset == cmd_result(CMD_AUTH1_CREATE_CLIENT).offset);

// One body serves both roles. The blob stays null unless the record's restore field is non-zero,
// which is how auth_v1_create_ctx learns whether there is a key block to restore.
int32_t create(uint8_t* rec, uint32_t mode) {
    const uint8_t* blob =
        rec_get_u32(rec, create_rec::restore) != 0 ? rec_at(rec, create_rec::sealed_blob) : nullptr;
    int32_t id = 0;
    const int result =
        auth_v1_create_ctx(&id, mode, reinterpret_cast<const char*>(rec_at(rec, create_rec::server_identity)),
                           rec_get_u32(rec, create_rec::server_identity_len),
                           reinterpret_cast<const char*>(rec_at(rec, create_rec::client_identity)),
                           rec_get_u32(rec, create_rec::client_identity_len), blob);
    // Written on failure too: the id is then 0, so the record does not go on showing an earlier
    // one.
    rec_put_i32(rec, REC_ID, id);
    return cmd_reply(rec, kCreateResult, result);
}

// The context with this id in this role and state, or null (logged).
auth_ctx* ctx_in(int32_t id, uint32_t role, uint32_t state) {
    // The steps answer 0 whenever no context fits, so the reason returned here is dropped.
    int32_t refusal = 0;
    return ctx_list_in(&g_ctx_list_auth_v1, id, role, state, &refusal);
}

int agree(auth_ctx* ctx, const uint8_t* point) {
    const int result = ecdh_shared_secret(ctx, point, AUTH_P256_POINT);
    if (result != 1) TVK_ERROR(result);
    return result;
}

// A matched tag confirms the context; the link key then takes it to state 4.
int confirm_and_finalize(auth_ctx* ctx) {
    // auth_v1_finalize refuses a context that is not in state 3, so the state has to be set first.
    // If the derivation fails the context stays in state 3, which neither the handshake steps nor
    // resume and rekey accept.
    ctx->state = AUTH_STATE_CONFIRMED;
    return auth_v1_finalize(ctx->id);
}

}  // namespace

int32_t auth_v1_cmd_create_server(uint8_t* rec) {
    return create(rec, AUTH_MODE_SERVER);
}

int32_t auth_v1_cmd_create_client(uint8_t* rec) {
    return create(rec, AUTH_MODE_CLIENT);
}

int32_t auth_v1_cmd_destroy(uint8_t* rec) {
    return cmd_reply(rec, cmd_result(CMD_AUTH1_DESTROY), auth_v1_destroy_ctx(rec_get_i32(rec, REC_ID)));
}

// The short tag is stored first because the answer is copied back from nonce_a. The length test
// guards the fixed-size copy of the own point. The state moves last, and
// auth_v1_server_verify_and_confirm looks for exactly that state.
int auth_v1_server_hello(int32_t id, const uint8_t* server_short_tag, const uint8_t* server_salt,
                         uint8_t* server_point_out, uint8_t* server_short_tag_out) {
    if (auth_v1_set_server_params(id, server_short_tag, server_salt) != 1) return 0;
    auth_ctx* ctx = ctx_in(id, AUTH_ROLE_SERVER, AUTH_STATE_CREATED);
    if (ctx == nullptr || ctx->own_pub == nullptr || ctx->own_pub_len != AUTH_P256_POINT) return 0;
    std::memcpy(server_point_out, ctx->own_pub, AUTH_P256_POINT);
    std::memcpy(server_short_tag_out, ctx->nonce_a, AUTH_V1_SHORT_TAG_SIZE);
    ctx->state = AUTH_STATE_KEYS_EXCHANGED;
    return 1;
}

// The order matters: the confirmation tag reads the shared secret, salt_a and both short tags, so
// these must be in the context before it is computed. salt_b is not part of this tag but is needed
// later, when auth_v1_client_verify recomputes the server's. If the agreement or the tag fails,
// the state stays at created; the point and short tag may already have been written out by then,
// so outputs count only when the result is 1.
int auth_v1_client_key_agree(int32_t id, const uint8_t* server_point, const uint8_t* server_short_tag,
                             const uint8_t* server_salt, const uint8_t* client_short_tag,
                             const uint8_t* client_salt, uint8_t* client_point_out,
                             uint8_t* client_short_tag_out, uint8_t* client_tag_out) {
    if (auth_v1_set_server_params(id, server_short_tag, server_salt) != 1 ||
        auth_v1_set_client_params(id, client_short_tag, client_salt) != 1) {
        return 0;
    }
    auth_ctx* ctx = ctx_in(id, AUTH_ROLE_CLIENT, AUTH_STATE_CREATED);
    if (ctx == nullptr || ctx->own_pub == nullptr || ctx->own_pub_len != AUTH_P256_POINT) return 0;
    int result = agree(ctx, server_point);
    if (result != 1) return result;
    std::memcpy(client_point_out, ctx->own_pub, AUTH_P256_POINT);
    std::memcpy(client_short_tag_out, ctx->nonce_b, AUTH_V1_SHORT_TAG_SIZE);
    result = auth_v1_client_confirm_tag(ctx, client_tag_out);
    if (result != 1) return result;
    ctx->state = AUTH_STATE_KEYS_EXCHANGED;
    return 1;
}

// Each stage runs only while result is still 1, so the first failure is the code returned. The
// agreement comes first because both tags are keyed from the shared secret. The server tag is
// computed after the client tag has matched, so a mismatch leaves server_tag_out untouched and the
// state at keys exchanged.
int auth_v1_server_verify_and_confirm(int32_t id, const uint8_t* client_point,
                                      const uint8_t* client_short_tag, const uint8_t* client_tag,
                                      const uint8_t* client_salt, uint8_t* server_tag_out) {
    if (auth_v1_set_client_params(id, client_short_tag, client_salt) != 1) return 0;
    auth_ctx* ctx = ctx_in(id, AUTH_ROLE_SERVER, AUTH_STATE_KEYS_EXCHANGED);
    if (ctx == nullptr) return 0;
    int result = agree(ctx, client_point);
    if (result == 1) result = auth_v1_check_tag(auth_v1_client_confirm_tag, ctx, client_tag);
    if (result == 1) result = auth_v1_server_confirm_tag(ctx, server_tag_out);
    if (result != 1) return result;
    return confirm_and_finalize(ctx);
}

// Recomputes the server tag from what auth_v1_client_key_agree left in the context: the secret,
// both short tags and salt_b. A mismatch leaves the state unchanged.
int auth_v1_client_verify(int32_t id, const uint8_t* server_tag) {
    auth_ctx* ctx = ctx_in(id, AUTH_ROLE_CLIENT, AUTH_STATE_KEYS_EXCHANGED);
    if (ctx == nullptr) return 0;
    const int result = auth_v1_check_tag(auth_v1_server_confirm_tag, ctx, server_tag);
    if (result != 1) return result;
    return confirm_and_finalize(ctx);
}

// 0x603: takes the server's short tag and salt; answers the server point and the short tag kept.
int32_t auth_v1_cmd_server_hello(uint8_t* rec) {
    namespace f = rec_layout::auth1_server_hello;
    // The fields are listed in the order of auth_v1_server_hello's parameters after the id; a
    // change to one list must be made in the other.
    return cmd_call(rec, CMD_AUTH1_SERVER_HELLO, auth_v1_server_hello, f::server_short_tag, f::server_salt,
                    f::server_point_out, f::server_short_tag_out);
}

// 0x605: takes the server point, both short tags and both salts; answers the client point, the
// client's short tag and the client confirmation tag.
int32_t auth_v1_cmd_client_respond(uint8_t* rec) {
    namespace f = rec_layout::auth1_client_respond;
    return cmd_call(rec, CMD_AUTH1_CLIENT_RESPOND, auth_v1_client_key_agree, f::server_point,
                    f::server_short_tag, f::server_salt, f::client_short_tag, f::client_salt,
                    f::client_point_out, f::client_short_tag_out, f::client_tag_out);
}

// 0x604: takes the client point, the client's short tag, tag and salt; answers the server
// confirmation tag.
int32_t auth_v1_cmd_server_finish(uint8_t* rec) {
    namespace f = rec_layout::auth1_server_finish;
    return cmd_call(rec, CMD_AUTH1_SERVER_FINISH, auth_v1_server_verify_and_confirm, f::client_point,
                    f::client_short_tag, f::client_tag, f::client_salt, f::server_tag_out);
}

// 0x606: the server confirmation tag must match.
int32_t auth_v1_cmd_client_finish(uint8_t* rec) {
    return cmd_call(rec, CMD_AUTH1_CLIENT_FINISH, auth_v1_client_verify, rec_layout::auth1_tag_in::tag);
}

// *len is the capacity on entry and is checked before the lookup: 79 gives ST_BAD_LENGTH, 80 or
// more goes on.
int auth_v1_export_sealed(int32_t id, uint8_t* out, uint32_t* len) {
    if (*len < AUTH_V1_SEALED_SIZE) {
        TVK_ERROR(ST_BAD_LENGTH);
        return ST_BAD_LENGTH;
    }
    auth_ctx* ctx = auth_v1_find_ctx(id);
    if (ctx == nullptr) return 0;
    const char* label = auth_own_identity(ctx);
    // The plaintext is the 48-byte key block, and sealing adds 32 bytes to reach 80. The label
    // must be formed as restore() in auth_v1_ctx.cc forms it, or the blob could not be opened
    // again.
    return ctx_export_sealed(ctx, AUTH_KB_SALT_SIZE + AUTH_LINK_KEY_SIZE, label, auth_identity_len(label),
                             out, AUTH_V1_SEALED_SIZE, len);
}

// 0x630: the sealed kb_salt and link key, 80 bytes; the capacity in, 80 out.
int32_t auth_v1_cmd_export(uint8_t* rec) {
    namespace f = rec_layout::auth1_export;
    uint32_t len = rec_get_u32(rec, f::capacity);
    const int result = auth_v1_export_sealed(rec_get_i32(rec, REC_ID), rec_at(rec, f::sealed_out), &len);
    // The capacity field is overwritten on success alone, so after a failure the caller still
    // finds the value it passed in.
    if (result == 1) rec_put_u32(rec, f::capacity, len);
    return cmd_reply(rec, cmd_result(CMD_AUTH1_EXPORT), result);
}
