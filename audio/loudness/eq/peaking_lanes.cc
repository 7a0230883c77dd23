// Up to eight normal-form peaking bands in the 64-bit lanes of one or two AVX2 vectors and up
// to four high-precision ones in another, all stepped together and their contributions summed
// once per frame; chosen at run time.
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

// High-precision lanes: acc = ((x - x2) << 32) + c2 w1 + c1 w2 + frac in 64 bits, w the high
// word of acc << 2, frac its low word, and the contribution (h w) >> 20.
struct PreciseLanes {
    __m256i c1, c2, h, x1, x2, w1, w2, frac;
};

__attribute__((target("avx2"))) inline __m256i Step(PreciseLanes& l, __m256i xs) {
    const __m256i x = _mm256_slli_epi32(xs, 4);
    const __m256i acc = _mm256_add_epi64(
            _mm256_add_epi64(_mm256_slli_epi64(_mm256_sub_epi32(x, l.x2), 32), l.frac),
            _mm256_add_epi64(_mm256_mul_epi32(l.c1, l.w2), _mm256_mul_epi32(l.c2, l.w1)));
    const __m256i w = _mm256_slli_epi32(_mm256_srli_epi64(acc, 32), 2);
    l.frac = _mm256_and_si256(acc, _mm256_set1_epi64x(0xFFFFFFFF));
    l.x2 = l.x1;
    l.x1 = x;
    l.w2 = l.w1;
    l.w1 = w;
    return _mm256_srli_epi64(_mm256_mul_epi32(l.h, w), 20);
}

__attribute__((target("avx2"))) inline __m256i Row(const int64_t* words) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(words));
}

__attribute__((target("avx2"))) inline void Store(int64_t* words, __m256i row) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(words), row);
}

// The bands of one channel: N normal-form vectors of four lanes and P (0 or 1) high-precision
// ones, loaded from the bands and states and stored back to the states.
template <int N, int P>
struct Bank {
    Lanes normal[N > 0 ? N : 1];
    PreciseLanes precise;

    __attribute__((target("avx2"))) Bank(const NormalBand* bands, PeakingState* const* states,
                                         int count) {
        alignas(32) int64_t words[5][kPeakingLanes] = {};
        for (int b = 0; b < count; ++b) {
            const int64_t row[5] = {bands[b].c1, bands[b].c2, bands[b].h, states[b]->w1,
                                    states[b]->w2};
            for (int r = 0; r < 5; ++r) words[r][b] = row[r];
        }
        for (int v = 0; v < N; ++v) {
            const int f = 4 * v;
            normal[v] = {Row(words[0] + f), Row(words[1] + f), Row(words[2] + f),
                         Row(words[3] + f), Row(words[4] + f)};
        }
    }

    __attribute__((target("avx2"))) void SetPrecise(const PreciseBand* bands,
                                                    PeakingState* const* states, int count) {
        alignas(32) int64_t words[8][kPreciseLanes] = {};
        for (int b = 0; b < count; ++b) {
            const PeakingState& st = *states[b];
            const int64_t row[8] = {bands[b].c1, bands[b].c2, bands[b].h, st.x1,
                                    st.x2,       st.w1,       st.w2,      st.frac};
            for (int r = 0; r < 8; ++r) words[r][b] = row[r];
        }
        precise = {Row(words[0]), Row(words[1]), Row(words[2]), Row(words[3]),
                   Row(words[4]), Row(words[5]), Row(words[6]), Row(words[7])};
    }

    // The sum of every band's contribution for one input, in the low words of the lanes.
    __attribute__((target("avx2"))) __m256i Step(int32_t xs) {
        const __m256i x = _mm256_set1_epi32(xs);
        __m256i sum;
        if constexpr (P > 0) {
            sum = plenivox::Step(precise, x);
            for (int v = 0; v < N; ++v) sum = _mm256_add_epi32(sum, plenivox::Step(normal[v], x));
        } else {
            sum = plenivox::Step(normal[0], x);
            for (int v = 1; v < N; ++v) sum = _mm256_add_epi32(sum, plenivox::Step(normal[v], x));
        }
        return sum;
    }

    __attribute__((target("avx2"))) void StoreNormal(PeakingState* const* states, int count) const {
        alignas(32) int64_t words[2][kPeakingLanes];
        for (int v = 0; v < N; ++v) {
            Store(words[0] + 4 * v, normal[v].w1);
            Store(words[1] + 4 * v, normal[v].w2);
        }
        for (int b = 0; b < count; ++b) {
            states[b]->w1 = static_cast<int32_t>(words[0][b]);
            states[b]->w2 = static_cast<int32_t>(words[1][b]);
        }
    }

    __attribute__((target("avx2"))) void StorePrecise(PeakingState* const* states, int count) const {
        alignas(32) int64_t words[5][kPreciseLanes];
        const __m256i rows[5] = {precise.x1, precise.x2, precise.w1, precise.w2, precise.frac};
        for (int r = 0; r < 5; ++r) Store(words[r], rows[r]);
        for (int b = 0; b < count; ++b) {
            PeakingState& st = *states[b];
            st.x1 = static_cast<int32_t>(words[0][b]);
            st.x2 = static_cast<int32_t>(words[1][b]);
            st.w1 = static_cast<int32_t>(words[2][b]);
            st.w2 = static_cast<int32_t>(words[3][b]);
            st.frac = static_cast<uint32_t>(words[4][b]);
        }
    }
};

// The lane sums of four frames (low words of the four 64-bit lanes of each) as four words:
// the second and fourth frames' words are moved into the odd words, the halves and then the
// pairs of words added.
__attribute__((target("avx2"))) inline __m128i LaneSums(__m256i s0, __m256i s1, __m256i s2,
                                                       __m256i s3) {
    const __m256i a = _mm256_blend_epi32(s0, _mm256_slli_epi64(s1, 32), 0xAA);
    const __m256i b = _mm256_blend_epi32(s2, _mm256_slli_epi64(s3, 32), 0xAA);
    const __m128i ha = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    const __m128i hb = _mm_add_epi32(_mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1));
    return _mm_add_epi32(_mm_unpacklo_epi64(ha, hb), _mm_unpackhi_epi64(ha, hb));
}

// Adds the low words of the four lanes to y (wrapping).
__attribute__((target("avx2"))) inline void AddLaneSum(int32_t& y, __m256i lanes) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    y = static_cast<int32_t>(static_cast<uint32_t>(y) + static_cast<uint32_t>(_mm_cvtsi128_si32(s)));
}

// Four frames' sums added to work (one channel's words, `Stride` apart).
template <int Stride>
__attribute__((target("avx2"))) inline void AddFour(int32_t* work, __m128i sums) {
    if constexpr (Stride == 1) {
        __m128i* p = reinterpret_cast<__m128i*>(work);
        _mm_storeu_si128(p, _mm_add_epi32(_mm_loadu_si128(p), sums));
    } else {
        // The other channel's words in between get zero added.
        __m256i* p = reinterpret_cast<__m256i*>(work);
        _mm256_storeu_si256(p, _mm256_add_epi32(_mm256_loadu_si256(p), _mm256_cvtepu32_epi64(sums)));
    }
}

template <int Stride, int N, int P>
__attribute__((target("avx2"))) void RunBank(int32_t* work, const int32_t* xs, int frames,
                                             const NormalBand* normal,
                                             PeakingState* const* normal_states, int normals,
                                             const PreciseBand* precise,
                                             PeakingState* const* precise_states, int precises) {
    Bank<N, P> bank(normal, normal_states, normals);
    if (P) bank.SetPrecise(precise, precise_states, precises);
    int i = 0;
    for (; i + 4 <= frames; i += 4) {
        const __m256i s0 = bank.Step(xs[i * Stride]);
        const __m256i s1 = bank.Step(xs[(i + 1) * Stride]);
        const __m256i s2 = bank.Step(xs[(i + 2) * Stride]);
        const __m256i s3 = bank.Step(xs[(i + 3) * Stride]);
        AddFour<Stride>(work + i * Stride, LaneSums(s0, s1, s2, s3));
    }
    for (; i < frames; ++i) AddLaneSum(work[i * Stride], bank.Step(xs[i * Stride]));
    bank.StoreNormal(normal_states, normals);
    if (P) bank.StorePrecise(precise_states, precises);
}

template <int Stride>
void RunBanks(int32_t* work, const int32_t* xs, int frames, const NormalBand* normal,
              PeakingState* const* normal_states, int normals, const PreciseBand* precise,
              PeakingState* const* precise_states, int precises) {
    const int n = (normals + 3) / 4;
    const auto run = n == 0 ? (precises ? RunBank<Stride, 0, 1> : nullptr)
                   : n == 1 ? (precises ? RunBank<Stride, 1, 1> : RunBank<Stride, 1, 0>)
                            : (precises ? RunBank<Stride, 2, 1> : RunBank<Stride, 2, 0>);
    if (run) run(work, xs, frames, normal, normal_states, normals, precise, precise_states, precises);
}

const bool kVectorUnit = cpu_has_avx2();

}  // namespace

bool AddBandLanes(int32_t* work, const int32_t* xs, int frames, int stride,
                  const NormalBand* normal, PeakingState* const* normal_states, int normals,
                  const PreciseBand* precise, PeakingState* const* precise_states, int precises) {
    if (!kVectorUnit || normals > kPeakingLanes || precises > kPreciseLanes) return false;
    if (stride != 1 && stride != 2) return false;
    (stride == 1 ? RunBanks<1> : RunBanks<2>)(work, xs, frames, normal, normal_states, normals,
                                             precise, precise_states, precises);
    return true;
}

#else

bool AddBandLanes(int32_t*, const int32_t*, int, int, const NormalBand*, PeakingState* const*, int,
                  const PreciseBand*, PeakingState* const*, int) {
    return false;
}

#endif

}  // namespace plenivox
