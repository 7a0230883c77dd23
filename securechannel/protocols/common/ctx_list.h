// securechannel: the kernel under every list of contexts and pairings, both generations of each:
// find by id (in a role and state), the bounded id draw, identity copies, restoring a key block
// from a sealed export, destroy and clear. Each family keeps its own list and its own order of
// steps; the per-instance cap is DLIST_INSTANCE_CAP.
#pragma once

#include <cstdint>

#include "core/base/auth_ctx.h"
#include "core/base/dlist.h"

// Any state, for ctx_list_in.
constexpr uint32_t CTX_ANY_STATE = 0xFFFFFFFFu;

using ctx_release_fn = void (*)(auth_ctx* ctx);

// The predicate of every lookup by id (payload an auth_ctx, key an int32_t id): 1 on a match.
int ctx_id_equals(const void* payload, const void* key);
// The node of the context with this id, or null; nothing is logged.
dlist_node* ctx_list_node(dlist_head* list, int32_t id);
// The context with this id, or null (logged as ST_NO_CONTEXT).
auth_ctx* ctx_list_find(dlist_head* list, int32_t id);
// The context with this id when it has this role and state (CTX_ANY_STATE: any); otherwise
// null with the refusal in *refusal: ST_NO_CONTEXT when absent, 0 (logged) in another role or
// state.
auth_ctx* ctx_list_in(dlist_head* list, int32_t id, uint32_t role, uint32_t state, int32_t* refusal);
// A positive id no context on the list has, in at most 64 draws (a source that keeps repeating
// taken values fails rather than holding the application). A draw of 0 fails the draw (logged
// as ST_NO_RANDOM) when `zero_refused`, and becomes 1 otherwise. 1 with the id in *id, or 0.
int ctx_list_draw_id(dlist_head* list, int32_t* id, bool zero_refused);
// A zero-terminated heap copy of `len` bytes of `text`, or null.
char* ctx_identity_copy(const char* text, uint32_t len);
// Opens a sealed key block into ctx->key_block under the label: first as `size` bytes, then,
// when `second_size` is not 0, with the twin reader over `second_size` bytes. Each failed try is
// logged as ST_RESTORE_FAILED; on failure the key block is wiped and the last code returned.
int ctx_restore(auth_ctx* ctx, const uint8_t* blob, uint32_t size, uint32_t second_size, const char* label,
                uint32_t label_len);
// Unlinks and releases the context with this id: 1, or ST_NO_CONTEXT (logged).
int ctx_list_destroy(dlist_head* list, int32_t id, ctx_release_fn release);
// Releases every context of the list.
void ctx_list_clear(dlist_head* list, ctx_release_fn release);

// What a generation brings to ctx_list_create: its list and release, how it restores a key
// block from a sealed blob and how it makes a key pair (each 1 or its failure; a failed key
// step is logged as ST_KEYGEN_FAILED here), and whether a failed append is logged here too.
struct ctx_create_spec {
    dlist_head* list;
    ctx_release_fn release;
    int (*restore)(auth_ctx* ctx, const uint8_t* sealed_blob);
    int (*generate_key)(auth_ctx* ctx);
    bool log_append_failure;
};
// Makes a context (mode AUTH_MODE_SERVER or AUTH_MODE_CLIENT) with copies of both identities
// (counted, at most AUTH_IDENTITY_MAX bytes each) and a fresh id, restored from the sealed blob
// (state 4) or with a new key pair (state 1), and appends it. 1 with the id in *id; otherwise
// *id is 0 and the result is 0 (an identity too long), ST_NO_MEMORY (the cap, an allocation),
// ST_NO_RANDOM (the id draw) or the restore's or key step's failure.
int ctx_list_create(const ctx_create_spec& spec, int32_t* id, uint32_t mode, const char* server_identity,
                    uint32_t server_len, const char* client_identity, uint32_t client_len,
                    const uint8_t* sealed_blob);

// The export of an established context: seals the first block_len bytes of its key block under
// the label (the own identity's text) into ctx->sealed_export and copies its first sealed_size
// bytes to out, with *len = sealed_size. 1, ST_NOT_ESTABLISHED or the sealing's failure, each
// logged.
int ctx_export_sealed(auth_ctx* ctx, uint32_t block_len, const char* label, uint32_t label_len, uint8_t* out,
                      uint32_t sealed_size, uint32_t* len);
