// securechannel: the second-generation context list and the life of its records.
#include <tee_internal_api.h>

#include <cstring>

#include "core/base/bstr.h"
#include "core/base/log.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/ec_agree.h"
#include "core/store/seal.h"
#include "protocols/auth_v2/auth_v2.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/common/ctx_list.h"

// Keeps the one list that second-generation ids are resolved against and leaves linking, drawing
// ids and removal to the shared ctx_list helpers, which receive this generation's release, restore
// and key generation functions. Creation for both roles meets in auth_v2_create_ctx. The last
// handshake and rekey steps set state 3 and then call auth_v2_finalize, which looks the context up
// again by id and moves it to state 4.
dlist_head g_ctx_list_auth_v2;

namespace {

void auth_v2_free_identity(char* text, uint32_t len) {
    if (text == nullptr) return;
    secure_wipe(text, len);
    TEE_Free(text);
}

// The blob was sealed under this side's own identity; the twin reader is the second try.
int restore(auth_ctx* ctx, const uint8_t* blob) {
    // The label depends on the role and identities, so these must be set in the record first. It
    // has to stay the same label auth_v2_export_sealed seals under, or exported blobs no longer
    // open.
    const char* label = auth_own_identity(ctx);
    return ctx_restore(ctx, blob, AUTH_SEALED_SIZE, AUTH_SEALED_SIZE, label, auth_identity_len(label));
}

}  // namespace

uint32_t auth_identity_len(const char* identity) {
    return static_cast<uint32_t>(bstr_len(identity, AUTH_IDENTITY_MAX));
}

const char* auth_own_identity(const auth_ctx* ctx) {
    return ctx->role == AUTH_ROLE_SERVER ? ctx->server_identity : ctx->client_identity;
}

int auth_has_live_secret(const auth_ctx* ctx) {
    // ORs every byte without stopping early, so the time taken does not show where the first
    // nonzero byte is; 0x00 | 0x04 gives 4, hence 1.
    uint8_t any = 0;
    for (uint8_t byte : ctx->shared_secret) any |= byte;
    return any != 0;
}

auth_ctx* auth_v2_find_ctx(int32_t id) {
    return ctx_list_find(&g_ctx_list_auth_v2, id);
}

int32_t auth_v2_new_ctx_id() {
    int32_t id = 0;
    return ctx_list_draw_id(&g_ctx_list_auth_v2, &id, true) == 1 ? id : 0;
}

void auth_v2_release_ctx(auth_ctx* ctx) {
    if (ctx == nullptr) return;
    ec_key_release(ctx);
    // The length is measured before the call wipes the text it is measured from.
    auth_v2_free_identity(ctx->client_identity, auth_identity_len(ctx->client_identity));
    auth_v2_free_identity(ctx->server_identity, auth_identity_len(ctx->server_identity));
    auth_v2_free_identity(ctx->own_identity_ref, ctx->own_identity_len);
    auth_v2_free_identity(ctx->peer_identity_ref, ctx->peer_identity_len);
    // Comes after the frees above because it also zeroes the pointers they need.
    secure_wipe(ctx, sizeof *ctx);
    TEE_Free(ctx);
}

int auth_v2_create_ctx(int32_t* id, uint32_t mode, const char* server_identity, uint32_t server_len,
                       const char* client_identity, uint32_t client_len, const uint8_t* sealed_blob) {
    static const ctx_create_spec kSpec = {&g_ctx_list_auth_v2, auth_v2_release_ctx, restore, ec_p521_generate,
                                          false};
    return ctx_list_create(kSpec, id, mode, server_identity, server_len, client_identity, client_len,
                           sealed_blob);
}

int auth_v2_create_server(int32_t* id, const char* server_identity, uint32_t server_len,
                          const char* client_identity, uint32_t client_len, const uint8_t* sealed_blob) {
    return auth_v2_create_ctx(id, AUTH_MODE_SERVER, server_identity, server_len, client_identity, client_len,
                              sealed_blob);
}

int auth_v2_create_client(int32_t* id, const char* server_identity, uint32_t server_len,
                          const char* client_identity, uint32_t client_len, const uint8_t* sealed_blob) {
    return auth_v2_create_ctx(id, AUTH_MODE_CLIENT, server_identity, server_len, client_identity, client_len,
                              sealed_blob);
}

int auth_v2_destroy_ctx(int32_t id) {
    return ctx_list_destroy(&g_ctx_list_auth_v2, id, auth_v2_release_ctx);
}

int auth_v2_finalize(int32_t id) {
    auth_ctx* ctx = auth_v2_find_ctx(id);
    // A second call finds state 4 and returns 0 without deriving again.
    if (ctx == nullptr || ctx->state != AUTH_STATE_CONFIRMED) return 0;
    const int result = auth_v2_derive_link_key(ctx);
    // On failure the state stays 3, so resume and rekey refuse the context.
    if (result != 1) {
        TVK_ERROR(result);
        return result;
    }
    ctx->state = AUTH_STATE_ESTABLISHED;
    return 1;
}

void auth_v2_clear_for_testing() {
    ctx_list_clear(&g_ctx_list_auth_v2, auth_v2_release_ctx);
}
