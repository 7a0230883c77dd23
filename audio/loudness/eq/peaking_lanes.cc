// Eight normal-form peaking bands in the 64-bit lanes of two AVX2 vectors, and up to four
// high-precision ones in one, chosen at run time.
//
// Per lane: w = (xs + ((c2 w1) >> 16) + ((c1 w2) >> 16)) << 2 and the contribution
// ((w - w2) h) >> 16, all kept to 32 bits. _mm256_mul_epi32 multiplies the low 32-bit words
// of the lanes to full 64-bit products; the low word of a product shifted right by 16 holds
// its bits 16..47, which is all the 32-bit results keep, so a logical shift serves. The upper
// words of the lanes carry unused bits. Unused lanes have zero coefficients and gain.
#include "eq/peaking_lanes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/cpu_features.h"

namespace plenivox {

#if defined(__x86_64__)

namespace {

struct Lanes {
    __m256i c1, c2, h, w1, w2;
};

__attribute__((target("avx2"))) inline __m256i Step(Lanes& l, __m256i x) {
    const __m256i older = _mm256_add_epi32(x, _mm256_srli_epi64(_mm256_mul_epi32(l.c1, l.w2), 16));
    const __m256i w = _mm256_slli_epi32(
            _mm256_add_epi32(older, _mm256_srli_epi64(_mm256_mul_epi32(l.c2, l.w1), 16)), 2);
    const __m256i contribution =
            _mm256_srli_epi64(_mm256_mul_epi32(_mm256_sub_epi32(w, l.w2), l.h), 16);
    l.w2 = l.w1;
    l.w1 = w;
    return contribution;
}

// Adds the low words of the four lanes to y (wrapping).
__attribute__((target("avx2"))) inline void AddLaneSum(int32_t& y, __m256i lanes) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    y = static_cast<int32_t>(static_cast<uint32_t>(y) + static_cast<uint32_t>(_mm_cvtsi128_si32(s)));
}

__attribute__((target("avx2"))) inline __m256i Row(const int64_t* words) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(words));
}

// Rows c1, c2, h, w1, w2 of the lanes from `first` on.
__attribute__((target("avx2"))) inline Lanes Load(const int64_t (*words)[kPeakingLanes], int first) {
    return {Row(words[0] + first), Row(words[1] + first), Row(words[2] + first),
            Row(words[3] + first), Row(words[4] + first)};
}

__attribute__((target("avx2"))) void RunLanes(int32_t* work, const int32_t* xs, int frames,
                                              int stride, const NormalBand* bands,
                                              PeakingState* const* states, int count) {
    alignas(32) int64_t words[5][kPeakingLanes] = {};
    for (int b = 0; b < count; ++b) {
        words[0][b] = bands[b].c1;
        words[1][b] = bands[b].c2;
        words[2][b] = bands[b].h;
        words[3][b] = states[b]->w1;
        words[4][b] = states[b]->w2;
    }
    Lanes lo = Load(words, 0);
    Lanes hi = Load(words, 4);
    for (int i = 0; i < frames * stride; i += stride) {
        const __m256i x = _mm256_set1_epi32(xs[i]);
        AddLaneSum(work[i], _mm256_add_epi32(Step(lo, x), Step(hi, x)));
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(words[3]), lo.w1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(words[3] + 4), hi.w1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(words[4]), lo.w2);
    _mm256_store_si256(reinterpret_cast<__m256i*>(words[4] + 4), hi.w2);
    for (int b = 0; b < count; ++b) {
        states[b]->w1 = static_cast<int32_t>(words[3][b]);
        states[b]->w2 = static_cast<int32_t>(words[4][b]);
    }
}

// High-precision lanes: acc = ((x - x2) << 32) + c2 w1 + c1 w2 + frac in 64 bits, w the high
// word of acc << 2, frac its low word, and the contribution (h w) >> 20.
struct PreciseLanes {
    __m256i c1, c2, h, x1, x2, w1, w2, frac;
};

__attribute__((target("avx2"))) void RunPreciseLanes(int32_t* work, const int32_t* xs, int frames,
                                                     int stride, const PreciseBand* bands,
                                                     PeakingState* const* states, int count) {
    alignas(32) int64_t words[8][kPreciseLanes] = {};
    for (int b = 0; b < count; ++b) {
        const PeakingState& st = *states[b];
        const int64_t row[8] = {bands[b].c1, bands[b].c2, bands[b].h, st.x1,
                                st.x2,       st.w1,       st.w2,      st.frac};
        for (int r = 0; r < 8; ++r) words[r][b] = row[r];
    }
    PreciseLanes l = {Row(words[0]), Row(words[1]), Row(words[2]), Row(words[3]),
                      Row(words[4]), Row(words[5]), Row(words[6]), Row(words[7])};
    const __m256i low_word = _mm256_set1_epi64x(0xFFFFFFFF);
    for (int i = 0; i < frames * stride; i += stride) {
        const __m256i x = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(xs[i]) << 4));
        const __m256i acc = _mm256_add_epi64(
                _mm256_add_epi64(_mm256_slli_epi64(_mm256_sub_epi32(x, l.x2), 32), l.frac),
                _mm256_add_epi64(_mm256_mul_epi32(l.c1, l.w2), _mm256_mul_epi32(l.c2, l.w1)));
        const __m256i w = _mm256_slli_epi32(_mm256_srli_epi64(acc, 32), 2);
        const __m256i contribution = _mm256_srli_epi64(_mm256_mul_epi32(l.h, w), 20);
        l.frac = _mm256_and_si256(acc, low_word);
        l.x2 = l.x1;
        l.x1 = x;
        l.w2 = l.w1;
        l.w1 = w;
        AddLaneSum(work[i], contribution);
    }
    const __m256i rows[5] = {l.x1, l.x2, l.w1, l.w2, l.frac};
    for (int r = 0; r < 5; ++r) _mm256_store_si256(reinterpret_cast<__m256i*>(words[3 + r]), rows[r]);
    for (int b = 0; b < count; ++b) {
        PeakingState& st = *states[b];
        st.x1 = static_cast<int32_t>(words[3][b]);
        st.x2 = static_cast<int32_t>(words[4][b]);
        st.w1 = static_cast<int32_t>(words[5][b]);
        st.w2 = static_cast<int32_t>(words[6][b]);
        st.frac = static_cast<uint32_t>(words[7][b]);
    }
}

const bool kVectorUnit = cpu_has_avx2();

}  // namespace

bool AddBandLanes(int32_t* work, const int32_t* xs, int frames, int stride,
                     const PreciseBand* bands, PeakingState* const* states, int count) {
    if (!kVectorUnit || count > kPreciseLanes) return false;
    RunPreciseLanes(work, xs, frames, stride, bands, states, count);
    return true;
}

bool AddBandLanes(int32_t* work, const int32_t* xs, int frames, int stride,
                     const NormalBand* bands, PeakingState* const* states, int count) {
    if (!kVectorUnit || count > kPeakingLanes) return false;
    RunLanes(work, xs, frames, stride, bands, states, count);
    return true;
}

#else

bool AddBandLanes(int32_t*, const int32_t*, int, int, const NormalBand*, PeakingState* const*,
                     int) {
    return false;
}

bool AddBandLanes(int32_t*, const int32_t*, int, int, const PreciseBand*, PeakingState* const*,
                     int) {
    return false;
}

#endif

}  // namespace plenivox
