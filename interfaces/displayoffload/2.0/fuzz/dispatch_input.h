// Layout of a 2.0 stub-dispatch fuzz input: the runtime's stub-dispatch input (uint32 code,
// descriptor count, message bytes) whose code's top bit picks IDisplayOffloadNavigation over
// IDisplayOffload.
#pragma once

#include <cstdint>

namespace displayoffload_fuzz {

inline constexpr uint32_t kNavigationBit = 0x80000000u;

}  // namespace displayoffload_fuzz
