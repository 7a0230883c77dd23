// securechannel: what a second-generation pairing shows of its agreement: the six-letter
// comparison code (0x290), the binding value (0x291) and the sealed export of its key block
// (0x300), which first derives the link key.
#include <cstring>

#include "core/base/log.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/kdf.h"
#include "core/store/seal.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/common/code_letters.h"
#include "protocols/pair_v2/pair_v2.h"
#include "protocols/pair_v2/pair_v2_export.h"
#include "protocols/pair_v2/pair_v2_list.h"

namespace {

pair_v2_sealer* g_sealer = seal_blob;

}  // namespace

void pair_v2_set_sealer_for_testing(pair_v2_sealer* sealer) {
    g_sealer = sealer == nullptr ? seal_blob : sealer;
}

// 0x290: six letters at +8, in any state, but only over a key agreement this record made. Before
// one (or in a pairing restored from a blob) Z is all zero and the letters would follow from the
// two identities alone: anyone could show them, so they would confirm nothing.
int32_t pair_v2_get_code(int32_t id, uint8_t* out) {
    auth_ctx* ctx = pair_v2_lookup(id);
    if (ctx == nullptr) return ST_NO_CONTEXT;
    if (auth_has_live_secret(ctx) != 1) {
        TVK_ERROR(0);
        return 0;
    }
    uint8_t digest[64];
    int32_t result = kdf_v2_code_digest(ctx, digest) == 1 ? 1 : ST_CODE_DIGEST_FAILED;
    char letters[CODE_LETTERS];
    if (result == 1) {
        result = code_from_digest(digest, letters);
    } else {
        TVK_ERROR(result);
    }
    secure_wipe(digest, sizeof digest);
    if (result != 1) return result;
    std::memcpy(out, letters, CODE_LETTERS);
    return 1;
}

// 0x291: HMAC-SHA256(Z[:32], Z || Ps || Pc || IDc || IDs), kept in the pairing; null (the
// dispatcher reports -260) when absent, not established, or without a key agreement of its
// own, for the same reason as the code.
const uint8_t* pair_v2_get_binding(int32_t id) {
    auth_ctx* ctx = pair_v2_lookup(id);
    if (ctx == nullptr) return nullptr;
    if (ctx->state != AUTH_STATE_ESTABLISHED || auth_has_live_secret(ctx) != 1 || kdf_v2_binding(ctx) != 1) {
        TVK_ERROR(ST_BINDING_FAILED);
        return nullptr;
    }
    return ctx->binding;
}

// 0x300: a confirmed pairing (state 3) derives its link key and seals its key block under its
// own identity. It becomes established only once the blob exists: a pairing whose sealing
// failed stays confirmed, so that the client can ask again instead of holding an established
// pairing it can never export.
const uint8_t* pair_v2_export_sealed(int32_t id) {
    auth_ctx* ctx = pair_v2_lookup(id);
    if (ctx == nullptr) return nullptr;
    if (ctx->state != AUTH_STATE_CONFIRMED) {
        TVK_ERROR(0);
        return nullptr;
    }
    if (auth_v2_derive_link_key(ctx) != 1) {
        TVK_ERROR(ST_LINK_KEY_FAILED);
        return nullptr;
    }
    const char* label = auth_own_identity(ctx);
    uint8_t blob[AUTH_SEALED_SIZE];
    uint32_t blob_len = 0;
    const int sealed = g_sealer(ctx->key_block, AUTH_KEY_BLOCK_SIZE, blob, &blob_len,
                                reinterpret_cast<const uint8_t*>(label), auth_identity_len(label));
    if (sealed != 1 || blob_len != AUTH_SEALED_SIZE) {
        TVK_ERROR(sealed);
        return nullptr;
    }
    std::memcpy(ctx->sealed_export, blob, sizeof blob);
    ctx->state = AUTH_STATE_ESTABLISHED;
    return ctx->sealed_export;
}
