// securechannel: what the second-generation context handlers share: the context a record names
// in the role the command needs, and the tag comparison.
#pragma once

#include <cstdint>

#include "core/base/auth_ctx.h"
#include "core/base/cmd_fields.h"

// The context with this id when it has this role; null otherwise (no context is logged as -17
// by the lookup).
auth_ctx* auth_v2_ctx_in_role(int32_t id, uint32_t role);

// Constant-time equality of two 64-byte tags or digests: 1 when equal.
int auth_v2_tags_equal(const uint8_t* a, const uint8_t* b);
