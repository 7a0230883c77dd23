// Lane form of a mono section chain (steps in filter/biquad_lane_step.h). Lane k holds
// section k; a mono section takes its input shifted left by 4 and gives (h + 2) >> 2, which
// the next section takes two steps later.
#include "filter/biquad_chain_lanes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/cpu_features.h"
#include "filter/biquad_lane_step.h"

namespace plenivox {

#if defined(__x86_64__)

namespace {

using Lanes = BiquadLanes<Lanes256>;

// A step of every lane, returning (h + 2) >> 2 in each lane's low word.
__attribute__((target("avx2"))) inline __m256i Step(const __m256i* c, Lanes& s, __m256i in) {
    const __m256i h = BiquadLaneStep<Lanes256>(c, s, in);
    return _mm256_srai_epi32(_mm256_add_epi32(h, _mm256_set1_epi32(2)), 2);
}

// Lane 0 gets the sample, lane k the output of lane k - 1 in `older`, all << 4.
__attribute__((target("avx2"))) inline __m256i Input(int32_t x, __m256i older) {
    const __m256i moved = _mm256_permute4x64_epi64(older, 0x90);
    return _mm256_slli_epi32(_mm256_blend_epi32(moved, _mm256_set1_epi32(x), 0x03), 4);
}

__attribute__((target("avx2"))) inline __m256i Keep(__m256i now, __m256i before, __m256i idle) {
    return _mm256_blendv_epi8(now, before, idle);
}

__attribute__((target("avx2"))) inline __m256i Row(const int64_t* words) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(words));
}

// The running state of a chain of N sections: step i runs frame i - 2k in lane k, so the last
// section's output for frame i - Lag leaves at step i.
template <int N>
struct Chain {
    static constexpr int kLag = 2 * (N - 1);
    __m256i c[5];
    Lanes s;
    __m256i older, old;  // outputs of the two previous steps

    __attribute__((target("avx2"))) void Advance(__m256i out, int32_t* data, int i) {
        if (i >= kLag) data[i - kLag] = _mm256_extract_epi32(out, 2 * (N - 1));
        older = old;
        old = out;
    }

    // A step at the block's edges: lanes whose frame lies outside the block keep their state.
    __attribute__((target("avx2"))) void Edge(int32_t* data, int frames, int i) {
        alignas(32) int64_t idle[kChainLanes];
        for (int k = 0; k < kChainLanes; ++k) {
            const int frame = i - 2 * k;
            idle[k] = k >= N || frame < 0 || frame >= frames ? -1 : 0;
        }
        const __m256i mask = Row(idle);
        const Lanes before = s;
        const __m256i out = Step(c, s, Input(i < frames ? data[i] : 0, older));
        s = {Keep(s.x1, before.x1, mask), Keep(s.x2, before.x2, mask),
             Keep(s.y1, before.y1, mask), Keep(s.y2, before.y2, mask),
             Keep(s.frac, before.frac, mask)};
        Advance(out, data, i);
    }
};

template <int N>
__attribute__((target("avx2"))) void RunLanes(const BiquadChainLanes& chain, int32_t* data,
                                              int frames) {
    alignas(32) int64_t rows[10][kChainLanes] = {};
    for (int k = 0; k < N; ++k) {
        for (int w = 0; w < 5; ++w) rows[w][k] = chain.coeffs[k][w];
        // Zero-extended: the carried low word enters the 64-bit sum unsigned.
        for (int w = 0; w < 5; ++w) rows[5 + w][k] = static_cast<uint32_t>(chain.states[k][w]);
    }
    Chain<N> ch{{Row(rows[0]), Row(rows[1]), Row(rows[2]), Row(rows[3]), Row(rows[4])},
                {Row(rows[5]), Row(rows[6]), Row(rows[7]), Row(rows[8]), Row(rows[9])},
                _mm256_setzero_si256(), _mm256_setzero_si256()};
    int i = 0;
    for (; i < Chain<N>::kLag; ++i) ch.Edge(data, frames, i);
#pragma GCC unroll 4
    for (; i < frames; ++i) ch.Advance(Step(ch.c, ch.s, Input(data[i], ch.older)), data, i);
    for (; i < frames + Chain<N>::kLag; ++i) ch.Edge(data, frames, i);
    const __m256i v[5] = {ch.s.x1, ch.s.x2, ch.s.y1, ch.s.y2, ch.s.frac};
    for (int w = 0; w < 5; ++w) _mm256_store_si256(reinterpret_cast<__m256i*>(rows[5 + w]), v[w]);
    for (int k = 0; k < N; ++k) {
        for (int w = 0; w < 5; ++w) chain.states[k][w] = static_cast<int32_t>(rows[5 + w][k]);
    }
}

const bool kVectorUnit = cpu_has_avx2();

}  // namespace

bool biquad_chain_lanes_available() { return kVectorUnit; }

void run_biquad_chain_lanes(const BiquadChainLanes& chain, int32_t* data, int frames) {
    if (chain.sections == 3) {
        RunLanes<3>(chain, data, frames);
    } else if (chain.sections == 4) {
        RunLanes<4>(chain, data, frames);
    }
}

#else

bool biquad_chain_lanes_available() { return false; }
void run_biquad_chain_lanes(const BiquadChainLanes&, int32_t*, int) {}

#endif

}  // namespace plenivox
