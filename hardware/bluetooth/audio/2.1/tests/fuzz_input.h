// Stub-dispatch fuzz inputs of the Bluetooth-audio libraries: the runtime's stub-dispatch input
// (uint32 code, descriptor count, message bytes) whose code's top two bits pick the stub.
#pragma once

#include <cstdint>

namespace bt_audio_fuzz {

inline constexpr uint32_t kTargetMask = 0xC0000000u;
inline constexpr uint32_t kPort = 0u;
inline constexpr uint32_t kProvider = 0x40000000u;
inline constexpr uint32_t kFactory = 0x80000000u;

}  // namespace bt_audio_fuzz
