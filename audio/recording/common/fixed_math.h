// Small arithmetic helpers shared by every recording stage, so each rounding and saturation
// rule is written once.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/tessalune_types.h"

namespace tessalune {

// Samples inside the chain carry 24-bit audio.
constexpr int32_t kSampleMax = 8388607;
constexpr int32_t kSampleMin = -8388608;

inline int32_t Saturate24(int64_t x) {
    return x > kSampleMax ? kSampleMax : (x < kSampleMin ? kSampleMin : static_cast<int32_t>(x));
}

inline int32_t Saturate32(int64_t x) {
    constexpr int64_t hi = std::numeric_limits<int32_t>::max();
    constexpr int64_t lo = std::numeric_limits<int32_t>::min();
    return x > hi ? static_cast<int32_t>(hi) : (x < lo ? static_cast<int32_t>(lo) : static_cast<int32_t>(x));
}

// Float to int32 truncating toward zero, limited to the int32 range (NaN gives 0), so a
// conversion of an extreme tuning value is never undefined.
inline int32_t TruncToInt32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// v / 2^shift rounded half up: half the divisor is added before the arithmetic shift. Every
// rounded fixed-point step of the chain uses this one rule.
constexpr int64_t RoundShift(int64_t v, int shift) { return (v + (int64_t{1} << (shift - 1))) >> shift; }

// Product of a sample and a gain, shifted right arithmetically (64-bit intermediate).
inline int32_t MulShift(int32_t x, int32_t gain, int shift) {
    return static_cast<int32_t>((static_cast<int64_t>(x) * gain) >> shift);
}

// As MulShift, with rounding half up before the shift.
inline int32_t MulShiftRound(int32_t x, int32_t gain, int shift) {
    return static_cast<int32_t>(RoundShift(static_cast<int64_t>(x) * gain, shift));
}

inline int32_t Abs32(int32_t x) {
    return x == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max()
                                                     : (x < 0 ? -x : x);
}

// The largest Abs32 over n values. Written over unsigned magnitudes, clamped once at the end,
// so the loop has no special case per value and vectorises.
inline int32_t PeakAbs(const int32_t* v, int n) {
    uint32_t m = 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t a = v[i] < 0 ? 0u - static_cast<uint32_t>(v[i]) : static_cast<uint32_t>(v[i]);
        m = a > m ? a : m;
    }
    return m > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                           : static_cast<int32_t>(m);
}

// 32-bit wrap-around arithmetic, as the kernels define it.
inline int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

inline void CopyFrames(StereoFrame* dst, const StereoFrame* src, int frames) {
    if (dst != src && frames > 0) std::memmove(dst, src, sizeof(StereoFrame) * frames);
}

}  // namespace tessalune
