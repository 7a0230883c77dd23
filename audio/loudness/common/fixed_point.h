// Integer helpers shared by the loudness blocks: wrap-around arithmetic, saturation to the
// 24-bit sample range and the float-to-fixed conversion of designed coefficients.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/cpu_features.h"

namespace plenivox {

// Full scale of the 24-bit audio carried in 32-bit words.
inline constexpr int32_t kSampleMax = 8388607;
inline constexpr int32_t kSampleMin = -8388608;

inline int32_t saturate24(int64_t v) {
    return v > kSampleMax ? kSampleMax : v < kSampleMin ? kSampleMin : static_cast<int32_t>(v);
}
inline int32_t saturate16(int64_t v) {
    return v > 32767 ? 32767 : v < -32768 ? -32768 : static_cast<int32_t>(v);
}

// 32-bit arithmetic that wraps like the device's integer unit instead of being undefined.
inline int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
inline int32_t wrap_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrap_shl(int32_t a, int bits) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) << bits);
}
// 64-bit accumulation that wraps instead of being undefined.
inline int64_t wrap_add64(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t wrap_shl64(int64_t a, int bits) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) << bits);
}
// Largest |x| of n samples, saturated to INT32_MAX (the magnitude of INT32_MIN). Unsigned
// magnitudes keep the scan free of 64-bit steps.
#if defined(__x86_64__)
// Largest |x| as an unsigned word, four samples at a time (|INT32_MIN| reads as 2^31).
__attribute__((target("sse4.1"))) inline uint32_t peak_magnitude_lanes(const int32_t* x,
                                                                       int n) {
    __m128i peak = _mm_setzero_si128();
    for (int i = 0; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        peak = _mm_max_epu32(peak, _mm_abs_epi32(v));
    }
    peak = _mm_max_epu32(peak, _mm_shuffle_epi32(peak, 0x4E));
    peak = _mm_max_epu32(peak, _mm_shuffle_epi32(peak, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(peak));
}
// The same, eight samples at a time (AVX2).
__attribute__((target("avx2"))) inline uint32_t peak_magnitude_lanes8(const int32_t* x, int n) {
    __m256i peak = _mm256_setzero_si256();
    for (int i = 0; i + 8 <= n; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
        peak = _mm256_max_epu32(peak, _mm256_abs_epi32(v));
    }
    __m128i half = _mm_max_epu32(_mm256_castsi256_si128(peak), _mm256_extracti128_si256(peak, 1));
    half = _mm_max_epu32(half, _mm_shuffle_epi32(half, 0x4E));
    half = _mm_max_epu32(half, _mm_shuffle_epi32(half, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(half));
}
#endif

inline int32_t peak_magnitude(const int32_t* x, int n) {
    uint32_t peak = 0;
    int i = 0;
#if defined(__x86_64__)
    static const bool wide = cpu_has_avx2();
    static const bool lanes = cpu_has_sse41();
    if (wide) {
        peak = peak_magnitude_lanes8(x, n);
        i = n > 0 ? n - n % 8 : 0;
    } else if (lanes) {
        peak = peak_magnitude_lanes(x, n);
        i = n > 0 ? n - n % 4 : 0;
    }
#endif
    for (; i < n; ++i) {
        const auto u = static_cast<uint32_t>(x[i]);
        peak = std::max(peak, x[i] < 0 ? 0u - u : u);
    }
    return static_cast<int32_t>(std::min<uint32_t>(peak, INT32_MAX));
}

// out[i] = saturate24(in[i]) for n words (in and out may be the same). The chains end every
// block with this clamp; four words per SSE4.1 step cost a tenth of the scalar compare pairs.
#if defined(__x86_64__)
__attribute__((target("sse4.1"))) inline int saturate24_lanes(int32_t* out, const int32_t* in,
                                                              int n) {
    const __m128i lo = _mm_set1_epi32(kSampleMin), hi = _mm_set1_epi32(kSampleMax);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_min_epi32(_mm_max_epi32(v, lo), hi));
    }
    return i;
}
#endif

inline void saturate24_block(int32_t* out, const int32_t* in, int n) {
    int i = 0;
#if defined(__x86_64__)
    static const bool lanes = cpu_has_sse41();
    if (lanes) i = saturate24_lanes(out, in, n);
#endif
    for (; i < n; ++i) out[i] = saturate24(in[i]);
}

// The two rounding rules of the blocks, each written once: a * b / 2^bits rounded down (the
// arithmetic shift of the 64-bit product) and rounded half up (half the divisor added first).
inline int64_t mul_shift(int64_t a, int64_t b, int bits) { return (a * b) >> bits; }
inline int64_t mul_shift_round(int64_t a, int64_t b, int bits) {
    return (a * b + (int64_t{1} << (bits - 1))) >> bits;
}

inline int32_t high32(int64_t v) { return static_cast<int32_t>(v >> 32); }
inline uint32_t low32(int64_t v) { return static_cast<uint32_t>(v); }

// int(v) of a designed value, truncated toward zero like a C cast, but defined for every
// input: values beyond int32 saturate and NaN gives 0 (extreme designs must not be undefined).
inline int32_t fixed_trunc(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace plenivox
