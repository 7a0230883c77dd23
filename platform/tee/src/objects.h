// Transient objects as the runtime keeps them: a type, a maximum size and one secret value.
#pragma once

#include <tee_internal_api.h>

#include <cstdint>
#include <span>
#include <vector>

struct __TEE_ObjectHandle {
    uint32_t type;
    uint32_t max_bits;
    bool initialized = false;
    std::vector<uint8_t> secret;
};

namespace muraven::internal {

// Stores `secret` as the object's secret value (wiping what it held); TEE_ERROR_BAD_PARAMETERS
// when it does not fit the object or the object already holds one.
TEE_Result set_object_secret(TEE_ObjectHandle object, std::span<const uint8_t> secret);

}  // namespace muraven::internal
