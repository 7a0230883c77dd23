// securechannel: first-generation context commands: creation, destruction, the four handshake
// steps and the export. Fields are raw (points, short tags, salts, tags) at fixed offsets.
#include <cstring>

#include "core/base/cmd_record.h"
#include "core/base/log.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/ec_agree.h"
#include "core/store/seal.h"
#include "protocols/auth_v1/auth_v1.h"
#include "protocols/auth_v1/auth_v1_ctx.h"
#include "protocols/auth_v2/auth_v2_cmd.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/common/ctx_list.h"

namespace {

int32_t create(uint8_t* rec, uint32_t mode) {
    constexpr uint32_t kResult = 372;
    const uint8_t* blob = rec_get_u32(rec, 368) != 0 ? rec + 272 : nullptr;
    int32_t id = 0;
    const int result =
        auth_v1_create_ctx(&id, mode, reinterpret_cast<const char*>(rec + 8), rec_get_u32(rec, 136),
                           reinterpret_cast<const char*>(rec + 140), rec_get_u32(rec, 268), blob);
    rec_put_i32(rec, REC_ID, id);
    return auth_v2_reply(rec, kResult, result);
}

// The context named at +4 in this role and state, or null (logged).
auth_ctx* ctx_in(const uint8_t* rec, uint32_t role, uint32_t state) {
    int32_t refusal = 0;
    return ctx_list_in(&g_ctx_list_auth_v1, rec_get_i32(rec, REC_ID), role, state, &refusal);
}

int agree(auth_ctx* ctx, const uint8_t* point) {
    const int result = ecdh_shared_secret(ctx, point, AUTH_P256_POINT);
    if (result != 1) TVK_ERROR(result);
    return result;
}

// Computes a tag and compares it in constant time with the received one; the computed tag is wiped.
int check(int (*tag_fn)(const auth_ctx*, uint8_t*), const auth_ctx* ctx, const uint8_t* received) {
    uint8_t tag[AUTH_V1_TAG_SIZE];
    int result = tag_fn(ctx, tag);
    if (result == 1 && auth_v1_tags_equal(tag, received) != 1) result = ST_TAG_MISMATCH;
    secure_wipe(tag, sizeof tag);
    if (result != 1) TVK_ERROR(result);
    return result;
}

// A matched tag confirms the context; the link key then takes it to state 4.
int confirm_and_finalize(auth_ctx* ctx) {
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
    return auth_v2_reply(rec, 8, auth_v1_destroy_ctx(rec_get_i32(rec, REC_ID)));
}

// 0x603: takes Ts at +75 and Ss at +77; answers the server point at +8 and Ts at +73.
int32_t auth_v1_server_hello(uint8_t* rec) {
    constexpr uint32_t kResult = 96;
    const int32_t id = rec_get_i32(rec, REC_ID);
    if (auth_v1_set_server_params(id, rec + 75, rec + 77) != 1) return auth_v2_reply(rec, kResult, 0);
    auth_ctx* ctx = ctx_in(rec, AUTH_ROLE_SERVER, AUTH_STATE_CREATED);
    if (ctx == nullptr || ctx->own_pub == nullptr || ctx->own_pub_len != AUTH_P256_POINT) {
        return auth_v2_reply(rec, kResult, 0);
    }
    std::memcpy(rec + 8, ctx->own_pub, AUTH_P256_POINT);
    std::memcpy(rec + 73, ctx->nonce_a, AUTH_V1_SHORT_TAG_SIZE);
    ctx->state = AUTH_STATE_KEYS_EXCHANGED;
    return auth_v2_reply(rec, kResult, 1);
}

// 0x605: takes the server point at +8, Ts at +73, Tc at +174, Sc at +176, Ss at +192; answers
// the client point at +75, Tc at +140 and the client confirmation tag at +142.
int32_t auth_v1_cmd_client_respond(uint8_t* rec) {
    constexpr uint32_t kResult = 208;
    const int32_t id = rec_get_i32(rec, REC_ID);
    if (auth_v1_set_server_params(id, rec + 73, rec + 192) != 1 ||
        auth_v1_set_client_params(id, rec + 174, rec + 176) != 1) {
        return auth_v2_reply(rec, kResult, 0);
    }
    auth_ctx* ctx = ctx_in(rec, AUTH_ROLE_CLIENT, AUTH_STATE_CREATED);
    if (ctx == nullptr || ctx->own_pub == nullptr || ctx->own_pub_len != AUTH_P256_POINT) {
        return auth_v2_reply(rec, kResult, 0);
    }
    int result = agree(ctx, rec + 8);
    if (result != 1) return auth_v2_reply(rec, kResult, result);
    std::memcpy(rec + 75, ctx->own_pub, AUTH_P256_POINT);
    std::memcpy(rec + 140, ctx->nonce_b, AUTH_V1_SHORT_TAG_SIZE);
    result = auth_v1_client_confirm_tag(ctx, rec + 142);
    if (result != 1) return auth_v2_reply(rec, kResult, result);
    ctx->state = AUTH_STATE_KEYS_EXCHANGED;
    return auth_v2_reply(rec, kResult, 1);
}

// 0x604: takes the client point at +8, Tc at +73, the client tag at +75 and Sc at +139; answers
// the server confirmation tag at +107.
int32_t auth_v1_cmd_server_finish(uint8_t* rec) {
    constexpr uint32_t kResult = 156;
    if (auth_v1_set_client_params(rec_get_i32(rec, REC_ID), rec + 73, rec + 139) != 1) {
        return auth_v2_reply(rec, kResult, 0);
    }
    auth_ctx* ctx = ctx_in(rec, AUTH_ROLE_SERVER, AUTH_STATE_KEYS_EXCHANGED);
    if (ctx == nullptr) return auth_v2_reply(rec, kResult, 0);
    int result = agree(ctx, rec + 8);
    if (result == 1) result = check(auth_v1_client_confirm_tag, ctx, rec + 75);
    if (result == 1) result = auth_v1_server_confirm_tag(ctx, rec + 107);
    if (result != 1) return auth_v2_reply(rec, kResult, result);
    return auth_v2_reply(rec, kResult, confirm_and_finalize(ctx));
}

// 0x606: the server confirmation tag at +8 must match.
int32_t auth_v1_cmd_client_finish(uint8_t* rec) {
    constexpr uint32_t kResult = 40;
    auth_ctx* ctx = ctx_in(rec, AUTH_ROLE_CLIENT, AUTH_STATE_KEYS_EXCHANGED);
    if (ctx == nullptr) return auth_v2_reply(rec, kResult, 0);
    const int result = check(auth_v1_server_confirm_tag, ctx, rec + 8);
    if (result != 1) return auth_v2_reply(rec, kResult, result);
    return auth_v2_reply(rec, kResult, confirm_and_finalize(ctx));
}

int auth_v1_export_sealed(int32_t id, uint8_t* out, uint32_t* len) {
    if (*len < AUTH_V1_SEALED_SIZE) {
        TVK_ERROR(ST_BAD_LENGTH);
        return ST_BAD_LENGTH;
    }
    auth_ctx* ctx = auth_v1_find_ctx(id);
    if (ctx == nullptr) return 0;
    if (ctx->state != AUTH_STATE_ESTABLISHED) {
        TVK_ERROR(ST_NOT_ESTABLISHED);
        return ST_NOT_ESTABLISHED;
    }
    const char* label = auth_own_identity(ctx);
    uint32_t sealed_len = 0;
    const int result =
        seal_blob(ctx->key_block, AUTH_KB_SALT_SIZE + AUTH_LINK_KEY_SIZE, ctx->sealed_export, &sealed_len,
                  reinterpret_cast<const uint8_t*>(label), auth_identity_len(label));
    if (result != 1) {
        TVK_ERROR(result);
        return result;
    }
    std::memcpy(out, ctx->sealed_export, AUTH_V1_SEALED_SIZE);
    *len = AUTH_V1_SEALED_SIZE;
    return 1;
}

// 0x630: the sealed kb_salt and link key, 80 bytes at +8; +88 capacity in, 80 out.
int32_t auth_v1_cmd_export(uint8_t* rec) {
    constexpr uint32_t kCapacity = 88;
    uint32_t len = rec_get_u32(rec, kCapacity);
    const int result = auth_v1_export_sealed(rec_get_i32(rec, REC_ID), rec + 8, &len);
    if (result == 1) rec_put_u32(rec, kCapacity, len);
    return auth_v2_reply(rec, 92, result);
}
