// Types of the platform's base interface package android.hidl.base@1.0.
#pragma once

#include <cstdint>

namespace android::hidl::base::V1_0 {

struct DebugInfo final {
    enum class Architecture : int32_t { UNKNOWN = 0, IS_64BIT = 1, IS_32BIT = 2 };
    int32_t pid = 0;
    uint64_t ptr = 0;
    Architecture arch = Architecture::UNKNOWN;
};
static_assert(sizeof(DebugInfo) == 24 && alignof(DebugInfo) == 8);

}  // namespace android::hidl::base::V1_0
