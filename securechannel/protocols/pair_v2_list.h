// securechannel: the second-generation pairing list and the life of its records. A pairing is an
// auth_ctx of its own list (never found by the context commands); its operations and the
// re-authentication steps find it here by id.
#pragma once

#include <cstdint>

#include "core/auth_ctx.h"
#include "core/dlist.h"

// Every second-generation pairing; a zero-filled head is an empty list.
extern dlist_head g_pair_list_v2;

// Result codes of the pairing family.
constexpr int PAIR_NO_MEMORY = -1;
constexpr int PAIR_NO_RANDOM = -2;
constexpr int PAIR_KEYGEN_FAILED = -3;
constexpr int PAIR_AGREEMENT_FAILED = -4;
constexpr int PAIR_TAG_FAILED = -5;
constexpr int PAIR_TAG_MISMATCH = -6;
constexpr int PAIR_CODE_DIGEST_FAILED = -10;
constexpr int PAIR_NO_PAIRING = -17;
constexpr int PAIR_DIGEST_FAILED = -22;
constexpr int PAIR_RESTORE_FAILED = -242;
constexpr int PAIR_LINK_KEY_FAILED = -250;
constexpr int PAIR_NO_BINDING = -260;

// The list node of the pairing with this id, or null (not logged).
dlist_node* pair_v2_find(int32_t id);
// The pairing with this id, or null (logged as -17).
auth_ctx* pair_v2_lookup(int32_t id);
// The pairing when it exists and has this role and state; otherwise null with *result set to
// -17 (no pairing) or 0 (wrong role or state), each logged.
auth_ctx* pair_v2_in(int32_t id, uint32_t role, uint32_t state, int32_t* result);

// Destroys every pairing (tests and fuzz targets start each case empty).
void pair_v2_clear_for_testing();
