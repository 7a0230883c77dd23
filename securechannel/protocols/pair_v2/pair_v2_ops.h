// securechannel: operations of second-generation pairings: a 32-byte key per usage derived from
// the pairing's link key, kept in a list of its own. An operation outlives its pairing.
#pragma once

#include <cstdint>

#include "core/base/dlist.h"
#include "core/base/op_record.h"

extern dlist_head g_pair_op_list_v2;

// The operation's list node, or null.
dlist_node* pair_v2_op_find(int32_t handle);
// key = HMAC-SHA256 under the link key over link key || usage || words (each word as its four
// little-endian record bytes); 16 fresh random bytes beside it. 1, or -9.
int pair_v2_op_derive_key(const uint8_t* link_key, uint32_t usage, const uint32_t* words, uint32_t count,
                          uint8_t* random_out, uint8_t* key_out);
// The data record a handle names for the commands that accept channels: an operation first,
// then a channel of the operation store; null when neither holds it.
op_record* pair_v2_op_resolve(int32_t handle);
// The operation record itself, or null.
op_record* pair_v2_op_record(int32_t handle);

void pair_v2_op_clear_for_testing();
