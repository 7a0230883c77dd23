// securechannel: the first-generation context list and the life of its records.
#include "protocols/auth_v1/auth_v1_ctx.h"

#include <openssl/crypto.h>
#include <tee_internal_api.h>

#include <cstring>

#include "core/base/log.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/ec_agree.h"
#include "core/crypto/kdf.h"
#include "core/store/seal.h"
#include "protocols/auth_v1/auth_v1.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/common/ctx_list.h"

// Keeps the first-generation contexts on one list and carries a context from creation to its link
// key. The create calls end in auth_v1_create_ctx, which hands the list, the release function and
// the restore and key-generation callbacks to the shared list code; the calls that take an id
// search that same list. A handshake stores both sides' parameters, agrees on a secret, checks a
// tag and sets state 3, after which auth_v1_finalize derives the link key and sets state 4.
dlist_head g_ctx_list_auth_v1;

namespace {

// Restores the key block from the blob field: first as an 80-byte blob, then as a 96-byte one.
int restore(auth_ctx* ctx, const uint8_t* blob) {
    // The label is the own identity's text, as the export seals under it; the counted length
    // would differ for an identity with a zero byte inside, which could then never restore
    // from its own export.
    const char* label = auth_own_identity(ctx);
    return ctx_restore(ctx, blob, AUTH_V1_SEALED_SIZE, AUTH_V1_SEALED_FIELD, label, auth_identity_len(label));
}

}  // namespace

auth_ctx* auth_v1_find_ctx(int32_t id) {
    return ctx_list_find(&g_ctx_list_auth_v1, id);
}

// A result of 0 means that no id could be drawn, so a caller must test for it before using the
// value.
int32_t auth_v1_new_ctx_id() {
    int32_t id = 0;
    return ctx_list_draw_id(&g_ctx_list_auth_v1, &id, true) == 1 ? id : 0;
}

// Two empty identities count as equal and are refused before memcmp is reached. "ab" against "ab"
// is refused with *id set to 0, while lengths 2 and 3 already differ and no bytes are compared. A
// length above AUTH_IDENTITY_MAX skips the comparison, so memcmp never runs over it, and goes on
// to ctx_list_create.
int auth_v1_create_ctx(int32_t* id, uint32_t mode, const char* server_identity, uint32_t server_len,
                       const char* client_identity, uint32_t client_len, const uint8_t* sealed_blob) {
    // The two sides of a first-generation context are two different, named parties.
    if (server_len <= AUTH_IDENTITY_MAX && client_len <= AUTH_IDENTITY_MAX && server_len == client_len &&
        (server_len == 0 || std::memcmp(server_identity, client_identity, server_len) == 0)) {
        *id = 0;
        TVK_ERROR(ST_BAD_ARGUMENT);
        return ST_BAD_ARGUMENT;
    }
    static const ctx_create_spec kSpec = {&g_ctx_list_auth_v1, auth_v2_release_ctx, restore, ec_p256_generate,
                                          true};
    return ctx_list_create(kSpec, id, mode, server_identity, server_len, client_identity, client_len,
                           sealed_blob);
}

int auth_v1_create_server(int32_t* id, const char* server_identity, uint32_t server_len,
                          const char* client_identity, uint32_t client_len, const uint8_t* sealed_blob) {
    return auth_v1_create_ctx(id, AUTH_MODE_SERVER, server_identity, server_len, client_identity, client_len,
                              sealed_blob);
}

int auth_v1_create_client(int32_t* id, const char* server_identity, uint32_t server_len,
                          const char* client_identity, uint32_t client_len, const uint8_t* sealed_blob) {
    return auth_v1_create_ctx(id, AUTH_MODE_CLIENT, server_identity, server_len, client_identity, client_len,
                              sealed_blob);
}

int auth_v1_destroy_ctx(int32_t id) {
    return ctx_list_destroy(&g_ctx_list_auth_v1, id, auth_v2_release_ctx);
}

// nonce_a and salt_a hold the server's values and nonce_b and salt_b the client's, whichever role
// this context has. The short tag fills the first two bytes of nonce_a; a later resume writes 16
// bytes over the same field.
int auth_v1_set_server_params(int32_t id, const uint8_t* short_tag, const uint8_t* salt) {
    auth_ctx* ctx = auth_v1_find_ctx(id);
    if (ctx == nullptr) return 0;
    std::memcpy(ctx->nonce_a, short_tag, AUTH_V1_SHORT_TAG_SIZE);
    std::memcpy(ctx->salt_a, salt, AUTH_V1_SALT_SIZE);
    return 1;
}

int auth_v1_set_client_params(int32_t id, const uint8_t* short_tag, const uint8_t* salt) {
    auth_ctx* ctx = auth_v1_find_ctx(id);
    if (ctx == nullptr) return 0;
    std::memcpy(ctx->nonce_b, short_tag, AUTH_V1_SHORT_TAG_SIZE);
    std::memcpy(ctx->salt_b, salt, AUTH_V1_SALT_SIZE);
    return 1;
}

// Folds any result other than 1 into ST_PBKDF2_FAILED, so callers must compare with 1 and not with
// zero.
int auth_v1_pbkdf2(const uint8_t* password, const uint8_t* salt, uint32_t salt_len, uint8_t* out) {
    return kdf_v1_pbkdf2(password, salt, salt_len, out) == 1 ? 1 : ST_PBKDF2_FAILED;
}

int auth_v1_derive_link_key(auth_ctx* ctx) {
    return kdf_v1_link_key(ctx);
}

// The context is looked up by id, so it must still be on the list. State 4 is set after the
// derivation has returned 1, because resume and rekey take that state to mean that a link key
// exists.
int auth_v1_finalize(int32_t id) {
    auth_ctx* ctx = auth_v1_find_ctx(id);
    if (ctx == nullptr || ctx->state != AUTH_STATE_CONFIRMED) {
        TVK_ERROR(0);
        return 0;
    }
    const int result = auth_v1_derive_link_key(ctx);
    if (result != 1) {
        TVK_ERROR(result);
        return result;
    }
    ctx->state = AUTH_STATE_ESTABLISHED;
    return 1;
}

// CRYPTO_memcmp returns 0 for equal bytes, hence the inversion.
int auth_v1_tags_equal(const uint8_t* a, const uint8_t* b) {
    return CRYPTO_memcmp(a, b, AUTH_V1_TAG_SIZE) == 0 ? 1 : 0;
}

void auth_v1_clear_for_testing() {
    ctx_list_clear(&g_ctx_list_auth_v1, auth_v2_release_ctx);
}
