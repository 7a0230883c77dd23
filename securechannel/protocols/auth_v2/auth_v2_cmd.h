// securechannel: what the second-generation context handlers share: the context a record names
// in the role the command needs, the result word, and the tag comparison.
#pragma once

#include <cstdint>

#include "core/base/auth_ctx.h"
#include "core/base/cmd_record.h"

// The context named by the id at +4 when it has this role; null otherwise (no context is
// logged as -17 by the lookup).
auth_ctx* auth_v2_ctx_in_role(const uint8_t* rec, uint32_t role);

// Writes the result word and returns the result.
inline int32_t auth_v2_reply(uint8_t* rec, uint32_t offset, int32_t result) {
    rec_put_i32(rec, offset, result);
    return result;
}

// Constant-time equality of two 64-byte tags or digests: 1 when equal.
int auth_v2_tags_equal(const uint8_t* a, const uint8_t* b);
