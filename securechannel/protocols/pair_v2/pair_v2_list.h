// securechannel: the second-generation pairing list and the life of its records. A pairing is an
// auth_ctx of its own list (never found by the context commands); its operations and the
// re-authentication steps find it here by id.
#pragma once

#include <cstdint>

#include "core/base/auth_ctx.h"
#include "core/base/dlist.h"

// Every second-generation pairing; a zero-filled head is an empty list.
extern dlist_head g_pair_list_v2;

// The list node of the pairing with this id, or null (not logged).
dlist_node* pair_v2_find(int32_t id);
// The pairing with this id, or null (logged as -17).
auth_ctx* pair_v2_lookup(int32_t id);
// The pairing when it exists and has this role and state; otherwise null with *result set to
// -17 (no pairing) or 0 (wrong role or state), each logged.
auth_ctx* pair_v2_in(int32_t id, uint32_t role, uint32_t state, int32_t* result);

// Destroys every pairing (tests and fuzz targets start each case empty).
void pair_v2_clear_for_testing();
