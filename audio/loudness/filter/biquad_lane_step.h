// One biquad step on every 64-bit lane of a vector, written once for the two-lane (128-bit)
// and four-lane (256-bit) forms; the callers are built for AVX2. Only the low 32 bits of each
// state word matter, since the signed 32x32 multiply reads those alone. A step is the scalar
// one: acc = c0*in + c1*x1 + c2*x2 + c3*y1 + c4*y2 + frac (wrapping), h = the accumulator's
// high word, y1 = h << 2, frac = the low word.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

namespace plenivox {

#define PLENIVOX_LANE_OP __attribute__((target("avx2"), always_inline)) static inline

struct Lanes128 {
    using T = __m128i;
    PLENIVOX_LANE_OP T mul(T a, T b) { return _mm_mul_epi32(a, b); }
    PLENIVOX_LANE_OP T add(T a, T b) { return _mm_add_epi64(a, b); }
    PLENIVOX_LANE_OP T high_word(T a) { return _mm_srli_epi64(a, 32); }
    PLENIVOX_LANE_OP T times4(T a) { return _mm_slli_epi64(a, 2); }
    PLENIVOX_LANE_OP T low_word(T a) { return _mm_blend_epi32(a, _mm_setzero_si128(), 0xA); }
};

struct Lanes256 {
    using T = __m256i;
    PLENIVOX_LANE_OP T mul(T a, T b) { return _mm256_mul_epi32(a, b); }
    PLENIVOX_LANE_OP T add(T a, T b) { return _mm256_add_epi64(a, b); }
    PLENIVOX_LANE_OP T high_word(T a) { return _mm256_srli_epi64(a, 32); }
    PLENIVOX_LANE_OP T times4(T a) { return _mm256_slli_epi64(a, 2); }
    PLENIVOX_LANE_OP T low_word(T a) {
        return _mm256_blend_epi32(a, _mm256_setzero_si256(), 0xAA);
    }
};

#undef PLENIVOX_LANE_OP

template <typename V>
struct BiquadLanes {
    typename V::T x1, x2, y1, y2, frac;
};

// Returns each lane's h in its low word. The sum wraps, so its order is free: the terms known
// a step ahead come first, the input's product and the feedback term last, since the input
// may be another section's fresh output.
template <typename V>
__attribute__((target("avx2"))) inline typename V::T BiquadLaneStep(const typename V::T* c,
                                                                    BiquadLanes<V>& s,
                                                                    typename V::T in) {
    auto acc = V::add(V::mul(c[1], s.x1), V::mul(c[2], s.x2));
    acc = V::add(acc, V::add(V::mul(c[4], s.y2), s.frac));
    acc = V::add(acc, V::mul(c[0], in));
    acc = V::add(acc, V::mul(c[3], s.y1));
    const auto h = V::high_word(acc);
    s.x2 = s.x1;
    s.x1 = in;
    s.y2 = s.y1;
    s.y1 = V::times4(h);
    s.frac = V::low_word(acc);
    return h;
}

}  // namespace plenivox

#endif
