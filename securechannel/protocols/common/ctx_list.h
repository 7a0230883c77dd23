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
