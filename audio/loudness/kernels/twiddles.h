// The constant twiddle table, visible to the kernel sources at compile time.
#pragma once

#include "complex_int.h"

namespace audio_kernels __attribute__((visibility("hidden"))) {

inline constexpr int kTwiddleEntries = 256;

// Q31 e^(-2 pi i rev8(j)/512) in bit-reversed order (gen_twiddle_table.py).
inline constexpr ComplexInt kTwiddles[kTwiddleEntries] = {
#include "twiddle_table.inc"
};

}  // namespace audio_kernels
