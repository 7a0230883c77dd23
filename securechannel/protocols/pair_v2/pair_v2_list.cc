// securechannel: second-generation pairings: the list, create (fresh or restored from a sealed
// blob) and destroy.
#include "protocols/pair_v2/pair_v2_list.h"

#include <tee_internal_api.h>

#include <cstring>

#include "core/base/bstr.h"
#include "core/base/log.h"
#include "core/base/size_round.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/ec_agree.h"
#include "core/crypto/kdf.h"
#include "core/store/seal.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/common/ctx_list.h"
#include "protocols/pair_v2/pair_v2.h"

dlist_head g_pair_list_v2;

namespace {

// An identity field as the pairing keeps it: the text up to its first zero byte, cut at 128
// bytes, with a terminator. The fields come from the client and need not hold a zero byte.
struct identity_text {
    char text[AUTH_IDENTITY_MAX + 1];
    uint32_t len;
};

void take_identity(identity_text* out, const char* field) {
    out->len = field == nullptr ? 0 : static_cast<uint32_t>(bstr_len(field, AUTH_IDENTITY_MAX));
    if (out->len != 0) std::memcpy(out->text, field, out->len);
    out->text[out->len] = '\0';
}

// A pairing owns no state-message identities, so the context release serves it.
void release(auth_ctx* ctx) {
    auth_v2_release_ctx(ctx);
}

int32_t create(uint32_t role, const char* server_field, const char* client_field, const uint8_t* sealed_blob) {
    identity_text ids;
    identity_text idc;
    take_identity(&ids, server_field);
    take_identity(&idc, client_field);
    if (ids.len == idc.len && std::memcmp(ids.text, idc.text, ids.len) == 0) {
        TVK_ERROR(0);
        return 0;
    }
    log_identity_crcs(ids.text, idc.text);
    if (g_pair_list_v2.count == 0) dlist_reset(&g_pair_list_v2);
    auto* ctx = dlist_is_full(&g_pair_list_v2)
                    ? nullptr
                    : static_cast<auth_ctx*>(TEE_Malloc(size_round8(sizeof(auth_ctx)), 0));
    if (ctx == nullptr) {
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    ctx->state = AUTH_STATE_CREATED;
    ctx->role = role;
    int result = 1;
    if (sealed_blob != nullptr) {
        // A restored pairing is established with its key block alone: no key pair, no points,
        // no shared secret.
        // The blob is opened under the own identity; the twin reader is the second try.
        const identity_text& own = role == AUTH_ROLE_SERVER ? ids : idc;
        result = ctx_restore(ctx, sealed_blob, AUTH_SEALED_SIZE, AUTH_SEALED_SIZE, own.text, own.len);
        if (result == 1) ctx->state = AUTH_STATE_ESTABLISHED;
    } else if (ec_p521_generate(ctx) != 1) {
        result = ST_KEYGEN_FAILED;
        TVK_ERROR(result);
    }
    int32_t id = 0;
    if (result == 1 && ctx_list_draw_id(&g_pair_list_v2, &id, false) != 1) result = ST_NO_RANDOM;
    dlist_node* node = nullptr;
    if (result == 1) {
        node = static_cast<dlist_node*>(TEE_Malloc(size_round8(sizeof(dlist_node)), 0));
        ctx->client_identity = ctx_identity_copy(idc.text, idc.len);
        ctx->server_identity = ctx_identity_copy(ids.text, ids.len);
        if (node == nullptr || ctx->client_identity == nullptr || ctx->server_identity == nullptr) {
            result = ST_NO_MEMORY;
            TVK_ERROR(result);
        }
    }
    if (result != 1) {
        TEE_Free(node);
        release(ctx);
        return result;
    }
    ctx->id = id;
    node->payload = ctx;
    dlist_append(&g_pair_list_v2, node);
    return id;
}

}  // namespace

dlist_node* pair_v2_find(int32_t id) {
    return ctx_list_node(&g_pair_list_v2, id);
}

auth_ctx* pair_v2_lookup(int32_t id) {
    return ctx_list_find(&g_pair_list_v2, id);
}

auth_ctx* pair_v2_in(int32_t id, uint32_t role, uint32_t state, int32_t* result) {
    return ctx_list_in(&g_pair_list_v2, id, role, state, result);
}

// 0x210, 0x220: the server identity at +8 and the client identity at +136 on both devices.
int32_t pair_v2_create_server(const char* server_identity, const char* client_identity, const uint8_t* sealed_blob) {
    return create(AUTH_ROLE_SERVER, server_identity, client_identity, sealed_blob);
}

int32_t pair_v2_create_client(const char* server_identity, const char* client_identity, const uint8_t* sealed_blob) {
    return create(AUTH_ROLE_CLIENT, server_identity, client_identity, sealed_blob);
}

// 0x230. Operations made from the pairing keep their own key and stay usable.
int32_t pair_v2_destroy(int32_t id) {
    return ctx_list_destroy(&g_pair_list_v2, id, release);
}

void pair_v2_clear_for_testing() {
    ctx_list_clear(&g_pair_list_v2, release);
}
