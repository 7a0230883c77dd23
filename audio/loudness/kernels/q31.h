// Integer helpers of the transform kernels: wrap-around sums and the Q31 rounding product.
#pragma once

#include <cstdint>

namespace audio_kernels __attribute__((visibility("hidden"))) {

// 32-bit sums and differences wrap around (two's complement), as on the device's vector unit.
inline int32_t wrap_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrap_neg(int32_t a) {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
}

// round(a*b / 2^31), ties upwards: (2ab + 2^31) >> 32 computed as (ab + 2^30) >> 31 so the
// intermediate never overflows. Only a = b = -2^31 exceeds 32 bits and saturates.
inline int32_t rq(int32_t a, int32_t b) {
    const int64_t r = (static_cast<int64_t>(a) * b + (int64_t{1} << 30)) >> 31;
    return r > INT32_MAX ? INT32_MAX : static_cast<int32_t>(r);
}

}  // namespace audio_kernels
