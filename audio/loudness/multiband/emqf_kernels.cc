#include "multiband/emqf_kernels.h"

#include <algorithm>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/cpu_features.h"

namespace plenivox {
namespace {

constexpr int32_t kOneQ30 = (1 << 30) - 1;

int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return sum;
}

int32_t Saturate32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Doubled 32 x 32 product, saturated (only -2^31 * -2^31 exceeds 64 bits).
int64_t Doubled(int32_t c, int32_t x) {
    const int64_t p = static_cast<int64_t>(c) * x;
    return p == (int64_t{1} << 62) ? std::numeric_limits<int64_t>::max() : 2 * p;
}

// Magnitude bits of v: v for v >= 0, -v - 1 below; below 2^b exactly when -2^b <= v < 2^b.
inline uint64_t MagnitudeBits(int64_t v) { return static_cast<uint64_t>(v ^ (v >> 63)); }

// MagnitudeBits of n 32-bit samples ORed together. For a 32-bit v the 64-bit form equals
// v ^ (v >> 31) read as unsigned, so four samples go per SSE2 step; the lane loops take their
// inputs' range from here instead of testing each sample between the dependent steps.
inline uint64_t MagnitudeBitsOf(const int* x, int n) {
    uint64_t bits = 0;
    int k = 0;
#if defined(__x86_64__)
    __m128i acc = _mm_setzero_si128();
    for (; k + 4 <= n; k += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
        acc = _mm_or_si128(acc, _mm_xor_si128(v, _mm_srai_epi32(v, 31)));
    }
    acc = _mm_or_si128(acc, _mm_shuffle_epi32(acc, 0x4E));
    acc = _mm_or_si128(acc, _mm_shuffle_epi32(acc, 0xB1));
    bits = static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
#endif
    for (; k < n; ++k) bits |= MagnitudeBits(x[k]);
    return bits;
}

// Blocks run first in the narrow form and are redone in the saturating form only when some
// value left the narrow range. Within +-2^28 a doubled product of a Q30 coefficient (below
// 2^31) stays below 2^60, five of them below 2^63, and a rounded output below 2^31, so every
// saturating step is an identity and 2 acc + 2^30 >> 31 equals acc + 2^29 >> 30.
constexpr int kNarrowBits = 28;
constexpr int kChunk = 64;

// One allpass section: five coefficients and x[n-1], x[n-2], y[n-1], y[n-2], held in locals
// while a block runs so that the recursion stays in registers.
struct Section {
    int32_t c[5];
    int32_t x1, x2, y1, y2;

    Section() = default;
    Section(const int* coeffs, const int* state)
        : c{coeffs[0], coeffs[1], coeffs[2], coeffs[3], coeffs[4]},
          x1(state[0]), x2(state[1]), y1(state[2]), y2(state[3]) {}
    void Store(int* state) const {
        state[0] = x1;
        state[1] = x2;
        state[2] = y1;
        state[3] = y2;
    }
    uint64_t StateBits() const {
        return MagnitudeBits(x1) | MagnitudeBits(x2) | MagnitudeBits(y1) | MagnitudeBits(y2);
    }
    // The narrow form also collects the magnitude bits of its output in `range`.
    template <bool Narrow>
    int32_t Run(int32_t x, uint64_t& range) {
        int32_t y;
        if constexpr (Narrow) {
            // Sums wrap: a block that leaves the range is redone, its words here are unused.
            // The feedback term comes last, the rounding constant with the others before it.
            const uint64_t rest = static_cast<uint64_t>(int64_t{c[0]} * x) +
                                  static_cast<uint64_t>(int64_t{c[1]} * x1) +
                                  static_cast<uint64_t>(int64_t{c[2]} * x2) +
                                  static_cast<uint64_t>(int64_t{c[4]} * y2) + (uint64_t{1} << 29);
            const int64_t wide =
                    static_cast<int64_t>(rest + static_cast<uint64_t>(int64_t{c[3]} * y1)) >> 30;
            range |= MagnitudeBits(wide);
            y = static_cast<int32_t>(wide);
        } else {
            int64_t acc = Doubled(c[0], x);
            acc = SaturatingAdd(acc, Doubled(c[1], x1));
            acc = SaturatingAdd(acc, Doubled(c[2], x2));
            acc = SaturatingAdd(acc, Doubled(c[3], y1));
            acc = SaturatingAdd(acc, Doubled(c[4], y2));
            y = Saturate32(SaturatingAdd(acc, int64_t{1} << 30) >> 31);
        }
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

template <int N>
uint64_t StateBits(const Section (&s)[N]) {
    uint64_t bits = 0;
    for (const Section& section : s) bits |= section.StateBits();
    return bits;
}

// Runs `body` over the block in chunks: narrow first, and from the saved sections again in
// the saturating form when the chunk's inputs, states or outputs left the narrow range.
// The body writes the chunk's results to local buffers, so outputs may alias inputs.
template <int N, typename Body, typename Commit>
void RunChunks(Section (&s)[N], int n, Body body, Commit commit) {
    for (int k0 = 0; k0 < n; k0 += kChunk) {
        const int m = std::min(kChunk, n - k0);
        Section saved[N];
        std::copy(s, s + N, saved);
        uint64_t range = StateBits(s);
        body.template operator()<true>(k0, m, range);
        if (range >> kNarrowBits) {
            std::copy(saved, saved + N, s);
            body.template operator()<false>(k0, m, range);
        }
        commit(k0, m);
    }
}

#if defined(__x86_64__)

// Two sections side by side in the 64-bit lanes of an SSE4.1 register, in the narrow form.
// _mm_mul_epi32 multiplies the low 32-bit words of the lanes to full products; the upper
// words carry unused bits. With t = acc + 2^29 the output's low word is that of t >> 30, and
// with u = t + 2^58 the output lies in the narrow range exactly when u < 2^59 (unsigned).
// The feedback product is added last, so a step waits on the previous one only for it.
struct SectionPair {
    __m128i c[5], x1, x2, y1, y2;
};

__attribute__((target("sse4.1"))) inline SectionPair Pair(const Section& a, const Section& b) {
    SectionPair p;
    for (int i = 0; i < 5; ++i) p.c[i] = _mm_set_epi64x(b.c[i], a.c[i]);
    p.x1 = _mm_set_epi64x(b.x1, a.x1);
    p.x2 = _mm_set_epi64x(b.x2, a.x2);
    p.y1 = _mm_set_epi64x(b.y1, a.y1);
    p.y2 = _mm_set_epi64x(b.y2, a.y2);
    return p;
}

__attribute__((target("sse4.1"))) inline void Unpair(const SectionPair& p, Section& a, Section& b) {
    a.x1 = _mm_cvtsi128_si32(p.x1), b.x1 = _mm_extract_epi32(p.x1, 2);
    a.x2 = _mm_cvtsi128_si32(p.x2), b.x2 = _mm_extract_epi32(p.x2, 2);
    a.y1 = _mm_cvtsi128_si32(p.y1), b.y1 = _mm_extract_epi32(p.y1, 2);
    a.y2 = _mm_cvtsi128_si32(p.y2), b.y2 = _mm_extract_epi32(p.y2, 2);
}

__attribute__((target("sse4.1"))) inline __m128i RunPair(SectionPair& p, __m128i x, __m128i& flags) {
    const __m128i rest = _mm_add_epi64(
            _mm_add_epi64(_mm_add_epi64(_mm_mul_epi32(p.c[0], x), _mm_mul_epi32(p.c[1], p.x1)),
                          _mm_add_epi64(_mm_mul_epi32(p.c[2], p.x2), _mm_mul_epi32(p.c[4], p.y2))),
            _mm_set1_epi64x(int64_t{1} << 29));
    const __m128i t = _mm_add_epi64(rest, _mm_mul_epi32(p.c[3], p.y1));
    flags = _mm_or_si128(flags, _mm_add_epi64(t, _mm_set1_epi64x(int64_t{1} << 58)));
    const __m128i y = _mm_srli_epi64(t, 30);
    p.x2 = p.x1;
    p.x1 = x;
    p.y2 = p.y1;
    p.y1 = y;
    return y;
}

// In place: lo = (a0 + a1) >> 1, hi = (a0 - a1) >> 1 from a0 in lo and a1 in hi, as
// floor averages that need no wider words: (a & b) + ((a ^ b) >> 1) rounds a sum down, and
// with b = ~a1 = -a1 - 1, (a | b) - ((a ^ b) >> 1) rounds a0 + b up, which is the difference
// rounded down. Returns power plus the sum of lo^2, saturated once: the terms are not negative.
// The narrow form's chunk sums stay below 2^62; a chunk that left the range is redone, so
// its wrapped sum is unused.
__attribute__((target("sse4.1"))) int64_t SumAndDifference(int32_t* lo, int32_t* hi, int m,
                                                           int64_t power) {
    __m128i squares = _mm_setzero_si128();
    int k = 0;
    for (; k + 4 <= m; k += 4) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + k));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi + k));
        const __m128i b = _mm_xor_si128(a1, _mm_set1_epi32(-1));
        const __m128i sum = _mm_add_epi32(_mm_and_si128(a0, a1),
                                          _mm_srai_epi32(_mm_xor_si128(a0, a1), 1));
        const __m128i difference =
                _mm_sub_epi32(_mm_or_si128(a0, b), _mm_srai_epi32(_mm_xor_si128(a0, b), 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lo + k), sum);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(hi + k), difference);
        squares = _mm_add_epi64(squares, _mm_mul_epi32(sum, sum));
        const __m128i odd = _mm_srli_epi64(sum, 32);
        squares = _mm_add_epi64(squares, _mm_mul_epi32(odd, odd));
    }
    uint64_t total = static_cast<uint64_t>(_mm_cvtsi128_si64(squares)) +
                     static_cast<uint64_t>(_mm_extract_epi64(squares, 1));
    for (; k < m; ++k) {
        const int64_t a0 = lo[k], a1 = hi[k];
        lo[k] = static_cast<int32_t>((a0 + a1) >> 1);
        hi[k] = static_cast<int32_t>((a0 - a1) >> 1);
        total += static_cast<uint64_t>(int64_t{lo[k]} * lo[k]);
    }
    return SaturatingAdd(power, static_cast<int64_t>(total));
}

// The same, eight samples per AVX2 step, for the four-section lanes below.
__attribute__((target("avx2"))) int64_t SumAndDifference8(int32_t* lo, int32_t* hi, int m,
                                                          int64_t power) {
    __m256i squares = _mm256_setzero_si256();
    int k = 0;
    for (; k + 8 <= m; k += 8) {
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo + k));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hi + k));
        const __m256i b = _mm256_xor_si256(a1, _mm256_set1_epi32(-1));
        const __m256i sum = _mm256_add_epi32(_mm256_and_si256(a0, a1),
                                             _mm256_srai_epi32(_mm256_xor_si256(a0, a1), 1));
        const __m256i difference = _mm256_sub_epi32(_mm256_or_si256(a0, b),
                                                    _mm256_srai_epi32(_mm256_xor_si256(a0, b), 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lo + k), sum);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(hi + k), difference);
        squares = _mm256_add_epi64(squares, _mm256_mul_epi32(sum, sum));
        const __m256i odd = _mm256_srli_epi64(sum, 32);
        squares = _mm256_add_epi64(squares, _mm256_mul_epi32(odd, odd));
    }
    alignas(32) uint64_t q[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(q), squares);
    uint64_t total = q[0] + q[1] + q[2] + q[3];
    for (; k < m; ++k) {
        const int64_t a0 = lo[k], a1 = hi[k];
        lo[k] = static_cast<int32_t>((a0 + a1) >> 1);
        hi[k] = static_cast<int32_t>((a0 - a1) >> 1);
        total += static_cast<uint64_t>(int64_t{lo[k]} * lo[k]);
    }
    return SaturatingAdd(power, static_cast<int64_t>(total));
}

// The analysis chunk in the narrow form with branch 0's and branch 1's first two sections
// paired: lane 0 runs sections 0 and 1, lane 1 sections 2 and 3; section 4 runs alone.
__attribute__((target("sse4.1"))) void AnalysisPairs(Section* s, const int* in, int32_t* lo,
                                                     int32_t* hi, int m, uint64_t& range,
                                                     int64_t& power) {
    SectionPair first = Pair(s[0], s[2]), second = Pair(s[1], s[3]);
    Section last = s[4];
    __m128i flags = _mm_setzero_si128();
    range |= MagnitudeBitsOf(in, m);
    for (int k = 0; k < m; ++k) {
        const __m128i b = RunPair(second, RunPair(first, _mm_set1_epi32(in[k]), flags), flags);
        lo[k] = _mm_cvtsi128_si32(b);
        hi[k] = last.Run<true>(_mm_extract_epi32(b, 2), range);
    }
    power = SumAndDifference(lo, hi, m, power);
    Unpair(first, s[0], s[2]);
    Unpair(second, s[1], s[3]);
    s[4] = last;
    const uint64_t outside = static_cast<uint64_t>(_mm_cvtsi128_si64(flags)) |
                             static_cast<uint64_t>(_mm_extract_epi64(flags, 1));
    if (outside >> 59) range |= uint64_t{1} << kNarrowBits;
}

// The analysis chunk in the narrow form with four sections in the lanes of one AVX2 register:
// lane 0 runs section 0 and lane 1 section 2 on sample k, while lane 2 runs section 1 on
// section 0's output for sample k - 1 and lane 3 section 3 on section 2's; section 4 runs alone
// on lane 3's output. The first sample's step leaves lanes 2 and 3 as they were, the step after
// the last sample lanes 0 and 1. One step thus does the work of the two paired steps above.
struct SectionQuad {
    __m256i c[5], x1, x2, y1, y2;
};

__attribute__((target("avx2"))) inline __m256i Lanes4(int64_t a, int64_t b, int64_t c, int64_t d) {
    return _mm256_setr_epi64x(a, b, c, d);
}

__attribute__((target("avx2"))) inline SectionQuad Quad(const Section* s) {
    SectionQuad q;
    for (int i = 0; i < 5; ++i) q.c[i] = Lanes4(s[0].c[i], s[2].c[i], s[1].c[i], s[3].c[i]);
    q.x1 = Lanes4(s[0].x1, s[2].x1, s[1].x1, s[3].x1);
    q.x2 = Lanes4(s[0].x2, s[2].x2, s[1].x2, s[3].x2);
    q.y1 = Lanes4(s[0].y1, s[2].y1, s[1].y1, s[3].y1);
    q.y2 = Lanes4(s[0].y2, s[2].y2, s[1].y2, s[3].y2);
    return q;
}

__attribute__((target("avx2"))) inline void Unquad(const SectionQuad& q, Section* s) {
    alignas(32) int32_t w[4][8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(w[0]), q.x1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(w[1]), q.x2);
    _mm256_store_si256(reinterpret_cast<__m256i*>(w[2]), q.y1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(w[3]), q.y2);
    const int lane[4] = {0, 2, 1, 3};  // the section in each lane
    for (int l = 0; l < 4; ++l) {
        Section& t = s[lane[l]];
        t.x1 = w[0][2 * l], t.x2 = w[1][2 * l], t.y1 = w[2][2 * l], t.y2 = w[3][2 * l];
    }
}

__attribute__((target("avx2"))) inline __m256i RunQuad(SectionQuad& q, __m256i x, __m256i& flags) {
    const __m256i rest = _mm256_add_epi64(
            _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epi32(q.c[0], x), _mm256_mul_epi32(q.c[1], q.x1)),
                             _mm256_add_epi64(_mm256_mul_epi32(q.c[2], q.x2), _mm256_mul_epi32(q.c[4], q.y2))),
            _mm256_set1_epi64x(int64_t{1} << 29));
    const __m256i t = _mm256_add_epi64(rest, _mm256_mul_epi32(q.c[3], q.y1));
    flags = _mm256_or_si256(flags, _mm256_add_epi64(t, _mm256_set1_epi64x(int64_t{1} << 58)));
    const __m256i y = _mm256_srli_epi64(t, 30);
    q.x2 = q.x1;
    q.x1 = x;
    q.y2 = q.y1;
    q.y1 = y;
    return y;
}

// A step of the lanes in `keep` (64-bit lane mask) only: the others keep their states, and
// their flags do not count.
__attribute__((target("avx2"))) inline __m256i RunSomeLanes(SectionQuad& q, __m256i x, __m256i keep,
                                                            __m256i& flags) {
    const SectionQuad old = q;
    __m256i stepFlags = _mm256_setzero_si256();
    const __m256i y = RunQuad(q, x, stepFlags);
    flags = _mm256_or_si256(flags, _mm256_and_si256(stepFlags, keep));
    q.x1 = _mm256_blendv_epi8(old.x1, q.x1, keep);
    q.x2 = _mm256_blendv_epi8(old.x2, q.x2, keep);
    q.y1 = _mm256_blendv_epi8(old.y1, q.y1, keep);
    q.y2 = _mm256_blendv_epi8(old.y2, q.y2, keep);
    return y;
}

// Lanes 0 and 1 moved to lanes 2 and 3, and x in lanes 0 and 1.
__attribute__((target("avx2"))) inline __m256i NextInput(int32_t x, __m256i y) {
    return _mm256_blend_epi32(_mm256_set1_epi32(x), _mm256_permute4x64_epi64(y, _MM_SHUFFLE(1, 0, 1, 0)), 0xF0);
}

// Sample k - 1's branch outputs: branch 0 from lane 2, branch 1 through section 4 (in both
// lanes of an SSE register, lane 0 kept) from lane 3.
__attribute__((target("avx2"))) inline void Emit(__m256i y, SectionPair& last, int32_t* lo, int32_t* hi,
                                                 __m128i& flags) {
    const __m128i upper = _mm256_extracti128_si256(y, 1);
    *lo = _mm_cvtsi128_si32(upper);
    *hi = _mm_cvtsi128_si32(RunPair(last, _mm_unpackhi_epi64(upper, upper), flags));
}

__attribute__((target("avx2"))) void AnalysisQuads(Section* s, const int* in, int32_t* lo, int32_t* hi,
                                                   int m, uint64_t& range, int64_t& power) {
    SectionQuad q = Quad(s);
    SectionPair last = Pair(s[4], s[4]);
    __m256i flags = _mm256_setzero_si256();
    __m128i lastFlags = _mm_setzero_si128();
    const __m256i first = _mm256_setr_epi64x(-1, -1, 0, 0);
    range |= MagnitudeBitsOf(in, m);
    __m256i y = RunSomeLanes(q, _mm256_set1_epi32(in[0]), first, flags);
#pragma GCC unroll 8
    for (int k = 1; k < m; ++k) {
        y = RunQuad(q, NextInput(in[k], y), flags);
        Emit(y, last, lo + k - 1, hi + k - 1, lastFlags);
    }
    y = RunSomeLanes(q, NextInput(0, y), _mm256_setr_epi64x(0, 0, -1, -1), flags);
    Emit(y, last, lo + m - 1, hi + m - 1, lastFlags);
    power = SumAndDifference8(lo, hi, m, power);
    Unquad(q, s);
    Section unused;
    Unpair(last, s[4], unused);
    alignas(32) uint64_t f[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(f), flags);
    const uint64_t outside = f[0] | f[1] | f[2] | f[3] | static_cast<uint64_t>(_mm_cvtsi128_si64(lastFlags));
    if (outside >> 59) range |= uint64_t{1} << kNarrowBits;
}

// The synthesis allpass (two sections in turn) in the narrow form, staggered: lane 0 runs
// section 0 on sample k while lane 1 runs section 1 on section 0's output for sample k - 1.
// The first sample's section 0 and the last sample's section 1 run alone.
__attribute__((target("sse4.1"))) void SynthesisPairs(Section* s, const int* in, int32_t* out,
                                                      int m, uint64_t& range) {
    range |= MagnitudeBitsOf(in, m);
    __m128i y = _mm_cvtsi32_si128(s[0].Run<true>(in[0], range));
    SectionPair pair = Pair(s[0], s[1]);
    __m128i flags = _mm_setzero_si128();
#pragma GCC unroll 4
    for (int k = 1; k < m; ++k) {
        y = RunPair(pair, _mm_unpacklo_epi64(_mm_cvtsi32_si128(in[k]), y), flags);
        out[k - 1] = _mm_extract_epi32(y, 2);
    }
    Unpair(pair, s[0], s[1]);
    out[m - 1] = s[1].Run<true>(_mm_cvtsi128_si32(y), range);
    const uint64_t outside = static_cast<uint64_t>(_mm_cvtsi128_si64(flags)) |
                             static_cast<uint64_t>(_mm_extract_epi64(flags, 1));
    if (outside >> 59) range |= uint64_t{1} << kNarrowBits;
}

const bool kSectionPairs = cpu_has_sse41();
const bool kSectionQuads = cpu_has_avx2();

#else

constexpr bool kSectionPairs = false;
constexpr bool kSectionQuads = false;
void AnalysisQuads(Section*, const int*, int32_t*, int32_t*, int, uint64_t&, int64_t&) {}
void AnalysisPairs(Section*, const int*, int32_t*, int32_t*, int, uint64_t&, int64_t&) {}
void SynthesisPairs(Section*, const int*, int32_t*, int, uint64_t&) {}

#endif

int32_t RampProduct(int32_t x, int64_t g) {
    const __int128 product = static_cast<__int128>(static_cast<int64_t>(x) * 128) * g;
    const __int128 rounded = (product + (int64_t{1} << 30)) >> 31;
    return Saturate32(static_cast<int64_t>(std::clamp<__int128>(
            rounded, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max())));
}

// RampProduct for a gain within int32: the factor 128 cancels against the shift, so
// (128 x g + 2^30) >> 31 is (x g + 2^23) >> 24, and x g stays below 2^62.
inline int32_t NarrowRampProduct(int32_t x, int32_t g) {
    return Saturate32((int64_t{x} * g + (int64_t{1} << 23)) >> 24);
}

// A ramp g0 + k step over n values has its extremes at its ends.
bool RampFitsInt32(int64_t g0, int64_t step, int n) {
    const int64_t last = g0 + static_cast<int64_t>(n - 1) * step;
    constexpr int64_t lo = std::numeric_limits<int32_t>::min();
    constexpr int64_t hi = std::numeric_limits<int32_t>::max();
    return n <= 0 || (g0 >= lo && g0 <= hi && last >= lo && last <= hi);
}

#if defined(__x86_64__)

// NarrowRampProduct four samples at a time: w = x g + 2^23 + 2^55 lies in [0, 2^56) exactly
// when the result fits int32, and then the low word of w >> 24 is the result plus 2^31.
// Groups with a result outside int32 are redone one sample at a time.
__attribute__((target("sse4.1"))) void NarrowRampLanes(const int32_t* x, int32_t* out,
                                                       int32_t g0, int32_t step, int n) {
    const auto at = [&](int k) {
        return static_cast<int32_t>(static_cast<uint32_t>(g0) + static_cast<uint32_t>(step) * k);
    };
    __m128i g = _mm_set_epi32(at(3), at(2), at(1), at(0));
    const __m128i g_step = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(step) * 4));
    const __m128i bias = _mm_set1_epi64x((int64_t{1} << 55) + (int64_t{1} << 23));
    const __m128i sign = _mm_set1_epi32(INT32_MIN);
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
        const __m128i even = _mm_add_epi64(_mm_mul_epi32(v, g), bias);
        const __m128i odd =
                _mm_add_epi64(_mm_mul_epi32(_mm_srli_epi64(v, 32), _mm_srli_epi64(g, 32)), bias);
        const __m128i high = _mm_srli_epi64(_mm_or_si128(even, odd), 56);
        if (!_mm_testz_si128(high, high)) {
            for (int i = k; i < k + 4; ++i) out[i] = NarrowRampProduct(x[i], at(i));
        } else {
            const __m128i r = _mm_blend_epi16(_mm_srli_epi64(even, 24),
                                              _mm_slli_epi64(_mm_srli_epi64(odd, 24), 32), 0xCC);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_xor_si128(r, sign));
        }
        g = _mm_add_epi32(g, g_step);
    }
    for (; k < n; ++k) out[k] = NarrowRampProduct(x[k], at(k));
}

// The same ramp eight samples per AVX2 step; the last few go through the four-lane form.
__attribute__((target("avx2"))) void NarrowRampLanes8(const int32_t* x, int32_t* out, int32_t g0,
                                                      int32_t step, int n) {
    const auto at = [&](int k) {
        return static_cast<int32_t>(static_cast<uint32_t>(g0) + static_cast<uint32_t>(step) * k);
    };
    __m256i g = _mm256_setr_epi32(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7));
    const __m256i g_step = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(step) * 8));
    const __m256i bias = _mm256_set1_epi64x((int64_t{1} << 55) + (int64_t{1} << 23));
    const __m256i sign = _mm256_set1_epi32(INT32_MIN);
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
        const __m256i even = _mm256_add_epi64(_mm256_mul_epi32(v, g), bias);
        const __m256i odd = _mm256_add_epi64(
                _mm256_mul_epi32(_mm256_srli_epi64(v, 32), _mm256_srli_epi64(g, 32)), bias);
        const __m256i high = _mm256_srli_epi64(_mm256_or_si256(even, odd), 56);
        if (!_mm256_testz_si256(high, high)) {
            for (int i = k; i < k + 8; ++i) out[i] = NarrowRampProduct(x[i], at(i));
        } else {
            const __m256i r = _mm256_blend_epi16(_mm256_srli_epi64(even, 24),
                                                 _mm256_slli_epi64(_mm256_srli_epi64(odd, 24), 32), 0xCC);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_xor_si256(r, sign));
        }
        g = _mm256_add_epi32(g, g_step);
    }
    if (k < n) NarrowRampLanes(x + k, out + k, at(k), step, n - k);
}

// Saturating 32-bit sums four at a time: a wrapped sum overflowed exactly when its sign
// differs from both addends', and then saturates toward the addends' sign.
__attribute__((target("sse4.1"))) void SaturatingSumLanes(const int32_t* a, const int32_t* b,
                                                          int32_t* out, int n) {
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
        const __m128i sum = _mm_add_epi32(x, y);
        const __m128i overflow =
                _mm_srai_epi32(_mm_and_si128(_mm_xor_si128(x, sum), _mm_xor_si128(y, sum)), 31);
        const __m128i limit = _mm_xor_si128(_mm_srai_epi32(x, 31), _mm_set1_epi32(INT32_MAX));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                         _mm_blendv_epi8(sum, limit, overflow));
    }
    for (; k < n; ++k) out[k] = Saturate32(static_cast<int64_t>(a[k]) + b[k]);
}

// The same sums eight at a time (AVX2); the last few through the four-lane form.
__attribute__((target("avx2"))) void SaturatingSumLanes8(const int32_t* a, const int32_t* b,
                                                         int32_t* out, int n) {
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k));
        const __m256i sum = _mm256_add_epi32(x, y);
        const __m256i overflow = _mm256_srai_epi32(
                _mm256_and_si256(_mm256_xor_si256(x, sum), _mm256_xor_si256(y, sum)), 31);
        const __m256i limit =
                _mm256_xor_si256(_mm256_srai_epi32(x, 31), _mm256_set1_epi32(INT32_MAX));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k),
                            _mm256_blendv_epi8(sum, limit, overflow));
    }
    if (k < n) SaturatingSumLanes(a + k, b + k, out + k, n - k);
}

const bool kRampLanes = cpu_has_sse41();
const bool kRampLanes8 = cpu_has_avx2();

// Sum of 2 x^2 over n samples, eight per AVX2 step, or -1 when some |x| exceeds 2^26 or n
// exceeds 512: within those every term is below 2^54 and the sum below 2^63, so the
// saturating scalar sum never saturates and equals this one.
__attribute__((target("avx2"))) int64_t DoubledSquaresLanes(const int* x, int n) {
    if (n > 512) return -1;
    __m256i sum = _mm256_setzero_si256(), peak = _mm256_setzero_si256();
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
        peak = _mm256_max_epu32(peak, _mm256_abs_epi32(v));
        const __m256i odd = _mm256_srli_epi64(v, 32);
        sum = _mm256_add_epi64(sum, _mm256_add_epi64(_mm256_mul_epi32(v, v), _mm256_mul_epi32(odd, odd)));
    }
    alignas(32) uint32_t p[8];
    alignas(32) int64_t s[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), peak);
    _mm256_store_si256(reinterpret_cast<__m256i*>(s), sum);
    uint32_t largest = 0;
    for (uint32_t m : p) largest = std::max(largest, m);
    // Unsigned sums: when some sample is too large they may wrap, and are not used.
    uint64_t total = static_cast<uint64_t>(s[0]) + static_cast<uint64_t>(s[1]) +
                     static_cast<uint64_t>(s[2]) + static_cast<uint64_t>(s[3]);
    for (; k < n; ++k) {
        const uint32_t u = static_cast<uint32_t>(x[k]);
        largest = std::max(largest, x[k] < 0 ? 0u - u : u);
        total += static_cast<uint64_t>(int64_t{x[k]} * x[k]);
    }
    return largest > (1u << 26) ? -1 : static_cast<int64_t>(2 * total);
}

#else

constexpr bool kRampLanes = false;
constexpr bool kRampLanes8 = false;
int64_t DoubledSquaresLanes(const int*, int) { return -1; }
void NarrowRampLanes8(const int32_t*, int32_t*, int32_t, int32_t, int) {}
void SaturatingSumLanes8(const int32_t*, const int32_t*, int32_t*, int) {}
void NarrowRampLanes(const int32_t*, int32_t*, int32_t, int32_t, int) {}
void SaturatingSumLanes(const int32_t*, const int32_t*, int32_t*, int) {}

#endif

// out = NarrowRampProduct(x[k], g0 + k step) for a ramp within int32; out may be x.
void NarrowRamp(const int32_t* x, int32_t* out, int32_t g0, int32_t step, int n) {
    if (kRampLanes8) {
        NarrowRampLanes8(x, out, g0, step, n);
        return;
    }
    if (kRampLanes) {
        NarrowRampLanes(x, out, g0, step, n);
        return;
    }
    for (int k = 0; k < n; ++k) {
        out[k] = NarrowRampProduct(x[k], static_cast<int32_t>(g0 + static_cast<int64_t>(k) * step));
    }
}

}  // namespace

void SaturatingSum(const int32_t* a, const int32_t* b, int32_t* out, int n) {
    if (kRampLanes8) {
        SaturatingSumLanes8(a, b, out, n);
        return;
    }
    if (kRampLanes) {
        SaturatingSumLanes(a, b, out, n);
        return;
    }
    for (int k = 0; k < n; ++k) out[k] = Saturate32(static_cast<int64_t>(a[k]) + b[k]);
}

namespace {

void SecondOrder(int* record, int32_t a1, int32_t a2) {
    const int r[5] = {a2, a1, kOneQ30, -a1, -a2};
    std::copy(r, r + 5, record);
}

}  // namespace

void EmqfSectionRecords(const int32_t* w, int (*records)[5]) {
    SecondOrder(records[0], w[0], w[1]);
    SecondOrder(records[1], w[2], w[3]);
    const int firstOrder[5] = {w[4], kOneQ30, 0, -w[4], 0};
    std::copy(firstOrder, firstOrder + 5, records[2]);
    SecondOrder(records[3], w[6], w[7]);
    SecondOrder(records[4], w[8], w[9]);
}

}  // namespace plenivox

using plenivox::Section;

extern "C" {

int64_t Plenivox_EMQF_MB_ap_double_analysis_IIR9_NEON(int* low, int* high, const int* in,
                                                      const int (*c)[5], int* state, int n) {
    int64_t power = 0;
    Section s[5] = {{c[0], state}, {c[1], state + 4}, {c[2], state + 8}, {c[3], state + 12},
                    {c[4], state + 16}};
    int32_t lo[plenivox::kChunk], hi[plenivox::kChunk];
    int64_t chunkPower = 0;
    auto body = [&]<bool Narrow>(int k0, int m, uint64_t& range) {
        int64_t p = power;
        if (Narrow && plenivox::kSectionQuads) {
            plenivox::AnalysisQuads(s, in + k0, lo, hi, m, range, p);
            chunkPower = p;
            return;
        }
        if (Narrow && plenivox::kSectionPairs) {
            plenivox::AnalysisPairs(s, in + k0, lo, hi, m, range, p);
            chunkPower = p;
            return;
        }
        Section s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3], s4 = s[4];
        for (int k = 0; k < m; ++k) {
            const int32_t x = in[k0 + k];
            range |= plenivox::MagnitudeBits(x);
            const int32_t a0 = s1.Run<Narrow>(s0.Run<Narrow>(x, range), range);
            const int32_t a1 =
                    s4.Run<Narrow>(s3.Run<Narrow>(s2.Run<Narrow>(x, range), range), range);
            lo[k] = static_cast<int32_t>((static_cast<int64_t>(a0) + a1) >> 1);
            hi[k] = static_cast<int32_t>((static_cast<int64_t>(a0) - a1) >> 1);
            p = plenivox::SaturatingAdd(p, static_cast<int64_t>(lo[k]) * lo[k]);
        }
        s[0] = s0, s[1] = s1, s[2] = s2, s[3] = s3, s[4] = s4;
        chunkPower = p;
    };
    auto commit = [&](int k0, int m) {
        std::copy(lo, lo + m, low + k0);
        std::copy(hi, hi + m, high + k0);
        power = chunkPower;
    };
    plenivox::RunChunks(s, n, body, commit);
    for (int i = 0; i < 5; ++i) s[i].Store(state + 4 * i);
    return power;
}

void Plenivox_EMQF_MB_ap_IIR4_applygain_add(int* out, const int* band, const int* lower,
                                            const int (*c)[5], int* state, int n, int gainStart,
                                            int gainStep) {
    Section s[2] = {{c[0], state}, {c[1], state + 4}};
    const bool narrowGain = plenivox::RampFitsInt32(gainStart, gainStep, n);
    int32_t sum[plenivox::kChunk];
    int32_t allpass[plenivox::kChunk];
    auto body = [&]<bool Narrow>(int k0, int m, uint64_t& range) {
        if (Narrow && plenivox::kSectionPairs) {
            plenivox::SynthesisPairs(s, lower + k0, allpass, m, range);
        } else {
            Section s0 = s[0], s1 = s[1];
            for (int k = 0; k < m; ++k) {
                const int32_t x = lower[k0 + k];
                range |= plenivox::MagnitudeBits(x);
                allpass[k] = s1.Run<Narrow>(s0.Run<Narrow>(x, range), range);
            }
            s[0] = s0, s[1] = s1;
        }
        int32_t gained[plenivox::kChunk];
        if (narrowGain) {
            plenivox::NarrowRamp(band + k0, gained,
                                 static_cast<int32_t>(gainStart + int64_t{k0} * gainStep),
                                 gainStep, m);
        } else {
            for (int k = 0; k < m; ++k) {
                gained[k] = plenivox::RampProduct(band[k0 + k],
                                                  gainStart + static_cast<int64_t>(k0 + k) * gainStep);
            }
        }
        plenivox::SaturatingSum(allpass, gained, sum, m);
    };
    auto commit = [&](int k0, int m) { std::copy(sum, sum + m, out + k0); };
    plenivox::RunChunks(s, n, body, commit);
    s[0].Store(state);
    s[1].Store(state + 4);
}

int64_t Plenivox_EMQF_MB_rms(const int* x, int n) {
    if (plenivox::kRampLanes8) {
        const int64_t sum = plenivox::DoubledSquaresLanes(x, n);
        if (sum >= 0) return (sum + 1) >> 1;
    }
    int64_t sum = 0;
    for (int k = 0; k < n; ++k) {
        sum = plenivox::SaturatingAdd(sum, 2 * static_cast<int64_t>(x[k]) * x[k]);
    }
    return plenivox::SaturatingAdd(sum, 1) >> 1;
}

void Plenivox_EMQF_MB_band_gain_mul_lin(int* x, int g0, int step, int n) {
    if (plenivox::RampFitsInt32(g0, step, n)) {
        plenivox::NarrowRamp(x, x, g0, step, n);
        return;
    }
    for (int k = 0; k < n; ++k) {
        x[k] = plenivox::RampProduct(x[k], g0 + static_cast<int64_t>(k) * step);
    }
}

}  // extern "C"
