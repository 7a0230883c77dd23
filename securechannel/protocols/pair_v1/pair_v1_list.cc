// securechannel: the first-generation pairing list and the life of its records (create from
// nothing or from a sealed export, destroy).
#include <tee_internal_api.h>

#include <cstring>

#include "core/base/bstr.h"
#include "core/base/log.h"
#include "core/base/op_record.h"
#include "core/base/status.h"
#include "core/crypto/ec_agree.h"
#include "core/store/seal.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/common/ctx_list.h"
#include "protocols/pair_v1/pair_v1.h"
#include "protocols/pair_v1/pair_v1_pairing.h"

dlist_head g_pair_list_v1;
dlist_head g_pair_op_list_v1;

namespace {

constexpr uint32_t kSealedSize = 96;  // a sealed 64-byte key block

// The field's text cut at 128 bytes, zero-terminated; nothing past the 128-byte field is read.
char* copy_identity(const char* field) {
    return ctx_identity_copy(field, static_cast<uint32_t>(bstr_len(field, AUTH_IDENTITY_MAX)));
}

// The key block from the pairing's own 96-byte export, sealed under its own identity text. One
// attempt: a pairing's export has one size, so there is no second reader to fall back on.
int restore(auth_ctx* pairing, const uint8_t* blob) {
    const char* label = auth_own_identity(pairing);
    return ctx_restore(pairing, blob, kSealedSize, 0, label, auth_identity_len(label));
}

int32_t create(uint32_t role, const char* server_identity, const char* client_identity, const uint8_t* sealed) {
    if (server_identity == nullptr || client_identity == nullptr) {
        TVK_ERROR(0);
        return 0;
    }
    // Compared as texts over their first 128 bytes: identities that differ only further on
    // name the same pair of parties.
    const size_t server_len = bstr_len(server_identity, AUTH_IDENTITY_MAX);
    if (server_len == bstr_len(client_identity, AUTH_IDENTITY_MAX) &&
        std::memcmp(server_identity, client_identity, server_len) == 0) {
        TVK_ERROR(0);
        return 0;
    }
    if (g_pair_list_v1.count == 0) dlist_reset(&g_pair_list_v1);
    auto* pairing =
        dlist_is_full(&g_pair_list_v1) ? nullptr : static_cast<auth_ctx*>(TEE_Malloc(sizeof(auth_ctx), 0));
    if (pairing == nullptr) {
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    pairing->state = AUTH_STATE_CREATED;
    pairing->role = role;
    pairing->client_identity = copy_identity(client_identity);
    pairing->server_identity = copy_identity(server_identity);
    int32_t result = 1;
    if (pairing->client_identity == nullptr || pairing->server_identity == nullptr) {
        result = ST_NO_MEMORY;
        TVK_ERROR(result);
    } else if (sealed != nullptr) {
        // Established at once, with its key block and no key pair, point or shared secret.
        result = restore(pairing, sealed);
        if (result == 1) pairing->state = AUTH_STATE_ESTABLISHED;
    } else if (ec_p256_generate(pairing) != 1) {
        result = ST_KEYGEN_FAILED;
        TVK_ERROR(result);
    }
    int32_t id = 0;
    if (result == 1 && ctx_list_draw_id(&g_pair_list_v1, &id, false) != 1) {
        result = ST_NO_RANDOM;
        TVK_ERROR(result);
    }
    if (result == 1) {
        pairing->id = id;
        if (dlist_append_new(&g_pair_list_v1, pairing) != 1) {
            result = ST_NO_MEMORY;
            TVK_ERROR(result);
        }
    }
    if (result != 1) {
        // Key pair, identity copies and the record itself, wiped before they are freed.
        auth_v2_release_ctx(pairing);
        return result;
    }
    return id;
}

}  // namespace

dlist_node* pair_v1_find(int32_t id) {
    return ctx_list_node(&g_pair_list_v1, id);
}

auth_ctx* pair_v1_lookup(int32_t id) {
    return ctx_list_find(&g_pair_list_v1, id);
}

auth_ctx* pair_v1_in(int32_t id, uint32_t role, uint32_t state, int32_t* refusal) {
    return ctx_list_in(&g_pair_list_v1, id, role, state, refusal);
}

int32_t pair_v1_create_server(const char* server_identity, const char* client_identity, const uint8_t* sealed) {
    return create(AUTH_ROLE_SERVER, server_identity, client_identity, sealed);
}

int32_t pair_v1_create_client(const char* server_identity, const char* client_identity, const uint8_t* sealed) {
    return create(AUTH_ROLE_CLIENT, server_identity, client_identity, sealed);
}

// Operations derived from the pairing are not touched: they keep their own keys.
int32_t pair_v1_destroy(int32_t id) {
    return ctx_list_destroy(&g_pair_list_v1, id, auth_v2_release_ctx);
}

void pair_v1_clear_for_testing() {
    ctx_list_clear(&g_pair_list_v1, auth_v2_release_ctx);
    while (g_pair_op_list_v1.count != 0) {
        pair_v1_op_destroy(static_cast<const op_record*>(g_pair_op_list_v1.next->payload)->handle);
    }
}
