// The stereo wind detector's low-band cascades, in the 64-bit form and two channels at a time.
#include "wrapper/wind_cascade.h"

#include <algorithm>

#include "common/stereo_lanes.h"

namespace tessalune {

void CascadeSerial(Cascade& s, const std::array<Q14Coefs, 4>& k, const int32_t (*src)[2], int c,
                   int64_t (*out)[2], int n) {
    Cascade t = s;  // in locals, so that the recursions run in registers
    for (int i = 0; i < n; ++i) {
        int64_t v = t[0].Step(k[0], src[i][c]);
        v = t[1].Step(k[1], v);
        v = t[2].Step(k[2], v);
        out[i][c] = t[3].Step(k[3], v >> 9);
    }
    s = t;
}

namespace {

#if defined(__x86_64__)

using namespace tessalune::lanes;

// Both channels' cascades side by side, left and right in the two 64-bit lanes. Exact while
// every state fits 32 bits: the products are then the full 32 x 16 -> 64-bit products, and each
// (p + 2^15) >> 16 (|p| < 2^47) is the logical shift of p + 2^15 + 2^47 less 2^31, the biases
// being taken off once per sum. A state outside 32 bits sets a flag, and the caller redoes the
// piece in the 64-bit form. The narrow band rings up to about 2^29 on program material at
// -11 dBFS, so only near-full-scale low-frequency input leaves the narrow form.
struct LaneSection {
    __m128i b0, b1, b2, a1, a2;  // coefficients, in both lanes
    __m128i w1, w2;              // states, left and right
};

TESSALUNE_SSE41 inline __m128i Rounded(__m128i c, __m128i w) {
    // (c w + 2^15 + 2^47) >> 16, logical: the rounded product plus 2^31.
    return _mm_srli_epi64(_mm_add_epi64(_mm_mul_epi32(c, w), _mm_set1_epi64x((int64_t{1} << 47) + (1 << 15))), 16);
}

TESSALUNE_SSE41 inline __m128i LaneStep(LaneSection& s, __m128i x, __m128i& outside) {
    const __m128i bias2 = _mm_set1_epi64x(int64_t{1} << 32);  // two biases of 2^31
    const __m128i bias3 = _mm_set1_epi64x(int64_t{3} << 31);
    const __m128i sum = _mm_sub_epi64(_mm_add_epi64(x, _mm_add_epi64(Rounded(s.a1, s.w1), Rounded(s.a2, s.w2))), bias2);
    const __m128i w = _mm_slli_epi64(sum, 2);
    outside = _mm_or_si128(outside, _mm_add_epi64(w, _mm_set1_epi64x(int64_t{1} << 31)));
    const __m128i y = _mm_sub_epi64(
        _mm_add_epi64(Rounded(s.b0, w), _mm_add_epi64(Rounded(s.b1, s.w1), Rounded(s.b2, s.w2))), bias3);
    s.w2 = s.w1;
    s.w1 = w;
    return y;
}

TESSALUNE_SSE41 bool CascadeLanes(std::array<Cascade, 2>& s, const std::array<Q14Coefs, 4>& k,
                                  const int32_t (*src)[2], int64_t (*out)[2], int n) {
    LaneSection l[4];
    __m128i outside = _mm_setzero_si128();
    for (int j = 0; j < 4; ++j) {
        l[j] = {_mm_set1_epi64x(k[j].b0), _mm_set1_epi64x(k[j].b1), _mm_set1_epi64x(k[j].b2),
                _mm_set1_epi64x(k[j].a1), _mm_set1_epi64x(k[j].a2),
                _mm_set_epi64x(s[1][j].w1, s[0][j].w1), _mm_set_epi64x(s[1][j].w2, s[0][j].w2)};
        outside = _mm_or_si128(outside, _mm_add_epi64(l[j].w1, _mm_set1_epi64x(int64_t{1} << 31)));
        outside = _mm_or_si128(outside, _mm_add_epi64(l[j].w2, _mm_set1_epi64x(int64_t{1} << 31)));
    }
    // The third section's output stays below 3 * 2^30 in magnitude, so v >> 9 is the logical
    // shift of v + 2^40 less 2^31.
    const __m128i shiftBias = _mm_set1_epi64x(int64_t{1} << 40);
    for (int i = 0; i < n; ++i) {
        const __m128i x = _mm_cvtepi32_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src[i])));
        __m128i v = LaneStep(l[2], LaneStep(l[1], LaneStep(l[0], x, outside), outside), outside);
        v = _mm_sub_epi64(_mm_srli_epi64(_mm_add_epi64(v, shiftBias), 9), _mm_set1_epi64x(int64_t{1} << 31));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[i]), LaneStep(l[3], v, outside));
    }
    if (_mm_extract_epi32(outside, 1) != 0 || _mm_extract_epi32(outside, 3) != 0) return false;
    for (int j = 0; j < 4; ++j) {
        s[0][j].w1 = _mm_cvtsi128_si64(l[j].w1), s[1][j].w1 = _mm_extract_epi64(l[j].w1, 1);
        s[0][j].w2 = _mm_cvtsi128_si64(l[j].w2), s[1][j].w2 = _mm_extract_epi64(l[j].w2, 1);
    }
    return true;
}

#endif

}  // namespace

void Cascades(std::array<Cascade, 2>& s, const std::array<Q14Coefs, 4>& k, const int32_t (*src)[2],
              int64_t (*out)[2], int n) {
    constexpr int kPiece = 64;
    for (int at = 0; at < n; at += kPiece) {
        const int m = std::min(kPiece, n - at);
#if defined(__x86_64__)
        if (HasSse41() && CascadeLanes(s, k, src + at, out + at, m)) continue;
#endif
        for (int c = 0; c < 2; ++c) CascadeSerial(s[c], k, src + at, c, out + at, m);
    }
}

}  // namespace tessalune
