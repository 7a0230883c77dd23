// securechannel: what an established second-generation context shows beyond the handshake:
// its sealed key block, the six-letter comparison code and the 32-byte binding value.
#include <cstring>

#include "core/base/log.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/kdf.h"
#include "core/store/seal.h"
#include "protocols/auth_v2/auth_v2.h"
#include "protocols/auth_v2/auth_v2_cmd.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/common/code_letters.h"
#include "protocols/common/ctx_list.h"

namespace {

// The code digest and the binding value of a context, as the key derivation computes them.
int auth_v2_code_digest(auth_ctx* ctx, uint8_t* digest) {
    return kdf_v2_code_digest(ctx, digest);
}

int auth_v2_compute_binding(auth_ctx* ctx) {
    return kdf_v2_binding(ctx);
}

}  // namespace

int auth_v2_export_sealed(int32_t id, uint8_t* out, uint32_t* len) {
    if (*len < AUTH_KEY_BLOCK_SIZE) {
        TVK_ERROR(0);
        return 0;
    }
    auth_ctx* ctx = auth_v2_find_ctx(id);
    if (ctx == nullptr) return 0;
    const char* label = auth_own_identity(ctx);
    return ctx_export_sealed(ctx, AUTH_KEY_BLOCK_SIZE, label, auth_identity_len(label), out, AUTH_SEALED_SIZE,
                             len);
}

// 0x514: the key block sealed under the own identity, 96 bytes; the capacity in (at least the
// block's 64 bytes), 96 out.
int32_t auth_v2_cmd_export(uint8_t* rec) {
    namespace f = rec_layout::auth2_export;
    uint32_t len = rec_get_u32(rec, f::capacity);
    const int result = auth_v2_export_sealed(rec_get_i32(rec, REC_ID), rec_at(rec, f::sealed_out), &len);
    if (result == 1) rec_put_u32(rec, f::capacity, len);
    return cmd_reply(rec, cmd_result(CMD_AUTH2_EXPORT), result);
}

int auth_v2_get_code(int32_t id, uint8_t* letters_out, uint32_t* len_out) {
    auth_ctx* ctx = auth_v2_find_ctx(id);
    // A restored context has no shared secret of its own: a code over zeros and the two
    // identities is predictable and proves no pairing.
    if (ctx == nullptr || ctx->state != AUTH_STATE_ESTABLISHED || auth_has_live_secret(ctx) != 1) {
        TVK_ERROR(0);
        return 0;
    }
    uint8_t digest[64];
    int result = auth_v2_code_digest(ctx, digest) == 1 ? 1 : ST_CODE_DIGEST_FAILED;
    char letters[CODE_LETTERS];
    if (result == 1) result = code_from_digest(digest, letters);
    secure_wipe(digest, sizeof digest);
    if (result != 1) {
        TVK_ERROR(result);
        return result;
    }
    std::memcpy(letters_out, letters, CODE_LETTERS);
    *len_out = CODE_LETTERS;
    return 1;
}

int auth_v2_get_binding(int32_t id, uint8_t* binding_out, uint32_t* len_out) {
    auth_ctx* ctx = auth_v2_find_ctx(id);
    if (ctx == nullptr || ctx->state != AUTH_STATE_ESTABLISHED) {
        TVK_ERROR(0);
        return 0;
    }
    // As for the code: without a live secret the value would be predictable.
    if (auth_has_live_secret(ctx) != 1 || auth_v2_compute_binding(ctx) != 1) {
        TVK_ERROR(ST_BINDING_FAILED);
        return ST_BINDING_FAILED;
    }
    std::memcpy(binding_out, ctx->binding, sizeof ctx->binding);
    *len_out = sizeof ctx->binding;
    return 1;
}

// 0x515: six letters, and their count 6.
int32_t auth_v2_cmd_get_code(uint8_t* rec) {
    namespace f = rec_layout::auth2_value_out;
    uint32_t len = 0;
    const int result = auth_v2_get_code(rec_get_i32(rec, REC_ID), rec_at(rec, f::value_out), &len);
    if (result == 1) rec_put_u32(rec, f::value_len_out, len);
    return cmd_reply(rec, cmd_result(CMD_AUTH2_GET_CODE), result);
}

// 0x50B: the binding value, 32 bytes, and its length 32.
int32_t auth_v2_cmd_get_binding(uint8_t* rec) {
    namespace f = rec_layout::auth2_value_out;
    uint32_t len = 0;
    const int result = auth_v2_get_binding(rec_get_i32(rec, REC_ID), rec_at(rec, f::value_out), &len);
    if (result == 1) rec_put_u32(rec, f::value_len_out, len);
    return cmd_reply(rec, cmd_result(CMD_AUTH2_GET_BINDING), result);
}
