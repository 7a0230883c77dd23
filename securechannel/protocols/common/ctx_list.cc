// securechannel: the context-list kernel shared by the authentication and pairing families.
#include "protocols/common/ctx_list.h"

#include <tee_internal_api.h>

#include <cstring>

#include "core/base/log.h"
#include "core/base/size_round.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/store/seal.h"
#include "protocols/common/id_draw.h"

namespace {

// Keeps auth_ctx records on a caller's dlist, where the list node and the record are separate heap
// blocks. Creation draws an unused id, fills the record by restore or key generation and appends
// it last, so a record that failed part way never becomes findable. Lookups go through
// ctx_list_node, and ctx_list_in adds the role and state test. Destruction unlinks the node, then
// passes the record to the family's release function. Export needs a context in the established
// state, which creation sets only after a successful restore.
constexpr uint32_t kDrawAttempts = 64;

}  // namespace

int ctx_id_equals(const void* payload, const void* key) {
    return static_cast<const auth_ctx*>(payload)->id == *static_cast<const int32_t*>(key) ? 1 : 0;
}

dlist_node* ctx_list_node(dlist_head* list, int32_t id) {
    return dlist_find(list, ctx_id_equals, &id);
}

auth_ctx* ctx_list_find(dlist_head* list, int32_t id) {
    dlist_node* node = ctx_list_node(list, id);
    if (node == nullptr) {
        TVK_ERROR(ST_NO_CONTEXT);
        return nullptr;
    }
    return static_cast<auth_ctx*>(node->payload);
}

// On success *refusal is left untouched, so a caller may read it only after a null return.
auth_ctx* ctx_list_in(dlist_head* list, int32_t id, uint32_t role, uint32_t state, int32_t* refusal) {
    auth_ctx* ctx = ctx_list_find(list, id);
    if (ctx == nullptr) {
        *refusal = ST_NO_CONTEXT;
        return nullptr;
    }
    if (ctx->role != role || (state != CTX_ANY_STATE && ctx->state != state)) {
        TVK_ERROR(0);
        *refusal = 0;
        return nullptr;
    }
    return ctx;
}

int ctx_list_draw_id(dlist_head* list, int32_t* id, bool zero_refused) {
    // Each pass draws afresh. With ids 5 and 9 on the list, a draw of 5 is dropped and a following
    // draw of 7 is returned. Running out of attempts returns 0 without logging, unlike a refused
    // zero.
    for (uint32_t attempt = 0; attempt < kDrawAttempts; ++attempt) {
        int32_t value = 0;
        if (sc_id_draw(&value) != 1) return 0;
        if (value == 0) {
            if (zero_refused) {
                TVK_ERROR(ST_NO_RANDOM);
                return 0;
            }
            value = 1;
        }
        // The silent lookup is used because finding nothing is the good outcome here;
        // ctx_list_find would log an error for each free id.
        if (ctx_list_node(list, value) == nullptr) {
            *id = value;
            return 1;
        }
    }
    return 0;
}

// The extra byte holds the terminator, so an 8-byte identity needs 9 bytes before rounding. The
// length must be below the 32-bit maximum or len + 1 wraps to 0; ctx_list_create bounds it first.
// With len 0 the text pointer is not read and the copy is an empty string.
char* ctx_identity_copy(const char* text, uint32_t len) {
    auto* copy = static_cast<char*>(TEE_Malloc(size_round8(len + 1), 0));
    if (copy == nullptr) return nullptr;
    if (len != 0) std::memcpy(copy, text, len);
    copy[len] = '\0';
    return copy;
}

int ctx_restore(auth_ctx* ctx, const uint8_t* blob, uint32_t size, uint32_t second_size, const char* label,
                uint32_t label_len) {
    const auto* label_bytes = reinterpret_cast<const uint8_t*>(label);
    uint32_t out_len = 0;
    int result = unseal_blob(blob, size, ctx->key_block, &out_len, label_bytes, label_len);
    if (result == 1) return 1;
    TVK_ERROR(ST_RESTORE_FAILED);
    // The second try writes to the same key block, so whatever the first left there doesn't matter
    // once it succeeds. A second_size of 0 goes straight to the wipe and returns the first try's
    // code.
    if (second_size != 0) {
        result = unseal_blob_b(blob, second_size, ctx->key_block, &out_len, label_bytes, label_len);
        if (result == 1) return 1;
        TVK_ERROR(ST_RESTORE_FAILED);
    }
    secure_wipe(ctx->key_block, sizeof ctx->key_block);
    return result;
}

int ctx_list_destroy(dlist_head* list, int32_t id, ctx_release_fn release) {
    dlist_node* node = ctx_list_node(list, id);
    if (node == nullptr) {
        TVK_ERROR(ST_NO_CONTEXT);
        return ST_NO_CONTEXT;
    }
    auto* ctx = static_cast<auth_ctx*>(node->payload);
    // The record pointer was taken from the node beforehand, because the node is freed before the
    // record is released.
    dlist_unlink(list, node);
    TEE_Free(node);
    release(ctx);
    return 1;
}

void ctx_list_clear(dlist_head* list, ctx_release_fn release) {
    // Each pass takes the id of the first record, so the lookup in ctx_list_destroy has a match
    // and the list shrinks. The id travels by value and stays usable after its record is released.
    while (list->count != 0) {
        ctx_list_destroy(list, static_cast<auth_ctx*>(list->next->payload)->id, release);
    }
}

int ctx_list_create(const ctx_create_spec& spec, int32_t* id, uint32_t mode, const char* server_identity,
                    uint32_t server_len, const char* client_identity, uint32_t client_len,
                    const uint8_t* sealed_blob) {
    *id = 0;
    if (server_len > AUTH_IDENTITY_MAX || client_len > AUTH_IDENTITY_MAX) {
        TVK_ERROR(0);
        return 0;
    }
    // Testing the cap before the draw and the allocations means a full list costs no randomness
    // and leaves nothing to undo.
    if (dlist_is_full(spec.list)) {
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    int32_t new_id = 0;
    if (ctx_list_draw_id(spec.list, &new_id, true) != 1 || new_id == 0) return ST_NO_RANDOM;
    // Hint 0 makes TEE_Malloc return zero-filled memory, so fields not set below start as zero or
    // null when the release function sees them.
    auto* ctx = static_cast<auth_ctx*>(TEE_Malloc(sizeof(auth_ctx), 0));
    if (ctx == nullptr) {
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    // Both copies are attempted before either is checked. If one fails, the shared failure path
    // releases the other with the record, so the release function must cope with a null identity.
    ctx->client_identity = ctx_identity_copy(client_identity, client_len);
    ctx->server_identity = ctx_identity_copy(server_identity, server_len);
    ctx->state = AUTH_STATE_CREATED;
    ctx->id = new_id;
    ctx->role = mode == AUTH_MODE_SERVER ? AUTH_ROLE_SERVER : AUTH_ROLE_CLIENT;
    int result = 1;
    if (ctx->client_identity == nullptr || ctx->server_identity == nullptr) {
        result = ST_NO_MEMORY;
        TVK_ERROR(result);
    } else if (sealed_blob != nullptr) {
        result = spec.restore(ctx, sealed_blob);
        if (result == 1) ctx->state = AUTH_STATE_ESTABLISHED;
    } else {
        result = spec.generate_key(ctx);
        if (result != 1) TVK_ERROR(ST_KEYGEN_FAILED);
    }
    // The append is reached only when the key step gave 1. A failure at either point leaves the
    // record off the list, so it is released directly, with no unlinking.
    if (result == 1 && dlist_append_new(spec.list, ctx) != 1) {
        result = ST_NO_MEMORY;
        if (spec.log_append_failure) TVK_ERROR(result);
    }
    if (result != 1) {
        // The partly built record is zero-filled before it is freed, as destruction does.
        spec.release(ctx);
        return result;
    }
    *id = new_id;
    return 1;
}

int ctx_export_sealed(auth_ctx* ctx, uint32_t block_len, const char* label, uint32_t label_len, uint8_t* out,
                      uint32_t sealed_size, uint32_t* len) {
    if (ctx->state != AUTH_STATE_ESTABLISHED) {
        TVK_ERROR(ST_NOT_ESTABLISHED);
        return ST_NOT_ESTABLISHED;
    }
    uint32_t sealed_len = 0;
    // Sealing goes to the context's own buffer first, so a failed seal leaves the caller's output
    // and length unwritten.
    const int result = seal_blob(ctx->key_block, block_len, ctx->sealed_export, &sealed_len,
                                 reinterpret_cast<const uint8_t*>(label), label_len);
    if (result != 1) {
        TVK_ERROR(result);
        return result;
    }
    std::memcpy(out, ctx->sealed_export, sealed_size);
    *len = sealed_size;
    return 1;
}
