// Transient objects as the runtime keeps them: a type, a maximum size and one secret value.
#pragma once

#include <tee_internal_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace muraven::internal {

// The largest secret value of any object type, in bytes.
constexpr size_t kMaxObjectSecret = 4096 / 8;

}  // namespace muraven::internal

// The secret lives in the object itself: storing one (as every key derivation does) allocates
// nothing.
struct __TEE_ObjectHandle {
    uint32_t type;
    uint32_t max_bits;
    bool initialized = false;
    uint32_t secret_len = 0;
    std::array<uint8_t, muraven::internal::kMaxObjectSecret> secret_bytes{};

    std::span<const uint8_t> secret() const { return {secret_bytes.data(), secret_len}; }
};

namespace muraven::internal {

// Stores `secret` as the object's secret value (wiping what it held); TEE_ERROR_BAD_PARAMETERS
// when it does not fit the object or the object already holds one.
TEE_Result set_object_secret(TEE_ObjectHandle object, std::span<const uint8_t> secret);

}  // namespace muraven::internal
