// Lane form of a mono section pair (steps in filter/biquad_lane_step.h). Lane 0 holds the
// first section, lane 1 the second. A mono section takes its input shifted left by 4 and gives
// (h + 2) >> 2.
#include "filter/biquad_pair_lanes.h"

#include <immintrin.h>

#include "common/cpu_features.h"
#include "filter/biquad_lane_step.h"

namespace plenivox {

namespace {

using Lanes = BiquadLanes<Lanes128>;

__attribute__((target("avx2"))) inline __m128i Gather(const int32_t* a, const int32_t* b,
                                                         int word) {
    return _mm_set_epi64x(static_cast<uint32_t>(b[word]), static_cast<uint32_t>(a[word]));
}

__attribute__((target("avx2"))) inline void Scatter(__m128i v, int32_t* a, int32_t* b,
                                                      int word) {
    a[word] = _mm_extract_epi32(v, 0);
    b[word] = _mm_extract_epi32(v, 2);
}

__attribute__((target("avx2"))) inline __m128i Step(const __m128i* c, Lanes& s, __m128i in) {
    return BiquadLaneStep<Lanes128>(c, s, in);
}

// (h + 2) >> 2 in each lane's low word.
__attribute__((target("avx2"))) inline __m128i Rounded(__m128i h) {
    return _mm_srai_epi32(_mm_add_epi32(h, _mm_set1_epi32(2)), 2);
}

// Next input: the sample into lane 0, the first section's output into lane 1, both << 4.
__attribute__((target("avx2"))) inline __m128i Input(int32_t x, __m128i out) {
    return _mm_slli_epi32(_mm_insert_epi32(_mm_slli_si128(out, 8), x, 0), 4);
}

// Puts back the words of one lane (Mask 0x0F lane 0, 0xF0 lane 1) of the state from `kept`.
template <int Mask>
__attribute__((target("avx2"))) inline void Restore(Lanes& s, const Lanes& kept) {
    s.x1 = _mm_blend_epi16(s.x1, kept.x1, Mask);
    s.x2 = _mm_blend_epi16(s.x2, kept.x2, Mask);
    s.y1 = _mm_blend_epi16(s.y1, kept.y1, Mask);
    s.y2 = _mm_blend_epi16(s.y2, kept.y2, Mask);
    s.frac = _mm_blend_epi16(s.frac, kept.frac, Mask);
}

// The second section runs two frames behind the first: its input at step i is the first
// section's output of step i - 2, so that hand-over spans two steps and each step waits only
// on its own feedback.
__attribute__((target("avx2"))) void RunLanes(const BiquadPairLanes& p, int32_t* data,
                                                int frames) {
    int32_t* a = p.first_state;
    int32_t* b = p.second_state;
    __m128i c[5];
    for (int k = 0; k < 5; ++k) c[k] = _mm_set_epi64x(p.second[k], p.first[k]);
    Lanes s{Gather(a, b, 0), Gather(a, b, 1), Gather(a, b, 2), Gather(a, b, 3), Gather(a, b, 4)};
    // Frames 0 and 1 through the first section only: the second section's lane is put back.
    const Lanes before = s;
    __m128i older = Rounded(Step(c, s, Input(data[0], _mm_setzero_si128())));
    __m128i old = Rounded(Step(c, s, Input(data[1], _mm_setzero_si128())));
    Restore<0xF0>(s, before);
    // Frame i through the first section, frame i - 2 through the second.
#pragma GCC unroll 4
    for (int i = 2; i < frames; ++i) {
        const __m128i out = Rounded(Step(c, s, Input(data[i], older)));
        data[i - 2] = _mm_extract_epi32(out, 2);
        older = old;
        old = out;
    }
    // The last two frames through the second section only: the first section's lane is put back.
    const Lanes kept = s;
    const __m128i last = Rounded(Step(c, s, Input(0, older)));
    data[frames - 2] = _mm_extract_epi32(last, 2);
    data[frames - 1] = _mm_extract_epi32(Rounded(Step(c, s, Input(0, old))), 2);
    Restore<0x0F>(s, kept);
    Scatter(s.x1, a, b, 0);
    Scatter(s.x2, a, b, 1);
    Scatter(s.y1, a, b, 2);
    Scatter(s.y2, a, b, 3);
    Scatter(s.frac, a, b, 4);
}

const bool kVectorUnit = cpu_has_avx2();

}  // namespace

bool biquad_pair_lanes_available() { return kVectorUnit; }

void run_biquad_pair_lanes(const BiquadPairLanes& pair, int32_t* data, int frames) {
    RunLanes(pair, data, frames);
}

}  // namespace plenivox
