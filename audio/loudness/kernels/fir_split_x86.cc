// The symmetric FIR on 16-bit multiply-adds, for samples and coefficients narrow enough that
// every sum is exact (AVX2; compiled for it alone, like the other vector kernels).
//
// Each sample is split as x = hi * 2^13 + lo with lo in [-2^12, 2^12). Mirrored samples are
// paired part by part in 16-bit words (lo + lo fits 14 bits; hi + hi fits 16 bits while
// |x| < 2^27), two neighbouring taps share one 32-bit word, and _mm256_madd_epi16 forms
// c[k] * pair[k] + c[k+1] * pair[k+1] for eight outputs at once. The 32-bit sums are widened
// to 64 bits before they could overflow; the result hi_sum * 2^13 + lo_sum is the exact sum of
// c[k] * (a + b), which is what the portable filter computes, since with |x| < 2^27 no pair
// wraps either. Where the samples or coefficients are wider, the caller keeps its own form.
#include "vector_kernels.h"

#if defined(__x86_64__) && defined(__AVX2__)

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "fir_symmetric.h"

namespace audio_kernels __attribute__((visibility("hidden"))) {

namespace {

constexpr int kSplitBits = 13;
constexpr int kChunk = 256;      // outputs per split of the samples
constexpr int kMaxTaps = 1024;
constexpr int kBlock = 16;       // the fewest outputs per pass over the taps
constexpr int64_t kMaxSum = INT32_MAX;
// The samples' largest magnitude for which every high part pair fits 16 bits.
constexpr uint32_t kMaxSample = (uint32_t{1} << 27) - (uint32_t{1} << 12) - 1;
// Fewer exact tap pairs between widenings than this is slower than the 64-bit form.
constexpr int64_t kMinRun = 8;

// Neighbouring parts in one word: forward (part m low, part m + 1 high) and reversed.
struct SplitChunk {
    alignas(32) int32_t lo_fwd[kChunk + kMaxTaps];
    alignas(32) int32_t lo_rev[kChunk + kMaxTaps];
    alignas(32) int32_t hi_fwd[kChunk + kMaxTaps];
    alignas(32) int32_t hi_rev[kChunk + kMaxTaps];
};

inline int32_t pack(int32_t low, int32_t high) {
    return static_cast<int32_t>((static_cast<uint32_t>(low) & 0xFFFF) |
                                (static_cast<uint32_t>(high) << 16));
}

// Splits samples in[0], in[S], ... (len of them) into the chunk's words.
template <int S>
void split(SplitChunk& w, const int* in, int len) {
    alignas(32) int32_t lo[kChunk + kMaxTaps], hi[kChunk + kMaxTaps];
    for (int m = 0; m < len; ++m) {
        const int32_t x = in[m * S];
        const int32_t l = static_cast<int32_t>(static_cast<uint32_t>(x) << (32 - kSplitBits)) >>
                          (32 - kSplitBits);
        lo[m] = l;
        hi[m] = (x - l) >> kSplitBits;
    }
    for (int m = 0; m + 1 < len; ++m) {
        w.lo_fwd[m] = pack(lo[m], lo[m + 1]);
        w.lo_rev[m] = pack(lo[m + 1], lo[m]);
        w.hi_fwd[m] = pack(hi[m], hi[m + 1]);
        w.hi_rev[m] = pack(hi[m + 1], hi[m]);
    }
}

inline __m256i load(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Eight outputs' pair sums for tap pair words fwd[0..7] and rev[0..7], times the taps c.
inline __m256i madd(const int32_t* fwd, const int32_t* rev, __m256i c) {
    return _mm256_madd_epi16(_mm256_add_epi16(load(fwd), load(rev)), c);
}

// kVectors * 8 outputs from output n of the chunk: tap pairs in runs of `run`, each run summed
// in 32 bits and then widened. Four vectors (32 outputs) per pass share one tap broadcast and
// one loop step among eight multiply-adds, which is where the instructions per product go; the
// 64-bit sums wait in memory, as they are touched once per run only.
template <int Shift, int OutStride, int kVectors>
void block(int* out, const SplitChunk& w, const int32_t* taps, int pairs, int t, int n, int run) {
    alignas(32) int64_t wide[kVectors * 8] = {};
    const int32_t* lo_fwd = w.lo_fwd + n;
    const int32_t* hi_fwd = w.hi_fwd + n;
    const int32_t* lo_rev = w.lo_rev + n + t - 3;
    const int32_t* hi_rev = w.hi_rev + n + t - 3;
    for (int i0 = 0; i0 < pairs; i0 += run) {
        const int i1 = std::min(pairs, i0 + run);
        // Eight 32-bit lanes as a plain vector type: with the add written as an operator the
        // compiler keeps each sum in one register (with the intrinsic it copied every sum once
        // per tap pair).
        __v8si lo[kVectors], hi[kVectors];
        for (int v = 0; v < kVectors; ++v) lo[v] = hi[v] = __v8si{};
        for (int i = i0; i < i1; ++i) {
            const __m256i c = _mm256_set1_epi32(taps[i]);
            const int32_t* lf = lo_fwd + 2 * i;
            const int32_t* lr = lo_rev - 2 * i;
            const int32_t* hf = hi_fwd + 2 * i;
            const int32_t* hr = hi_rev - 2 * i;
            for (int v = 0; v < kVectors; ++v) {
                lo[v] += reinterpret_cast<__v8si>(madd(lf + 8 * v, lr + 8 * v, c));
                hi[v] += reinterpret_cast<__v8si>(madd(hf + 8 * v, hr + 8 * v, c));
            }
        }
        // wide += hi * 2^13 + lo, lane by lane.
        for (int v = 0; v < kVectors; ++v) {
            for (int half = 0; half < 2; ++half) {
                const __m256i l32 = reinterpret_cast<__m256i>(lo[v]), h32 = reinterpret_cast<__m256i>(hi[v]);
                const __m128i l = half ? _mm256_extracti128_si256(l32, 1) : _mm256_castsi256_si128(l32);
                const __m128i h = half ? _mm256_extracti128_si256(h32, 1) : _mm256_castsi256_si128(h32);
                __m256i* dst = reinterpret_cast<__m256i*>(wide + 8 * v + 4 * half);
                const __m256i sum = _mm256_add_epi64(_mm256_slli_epi64(_mm256_cvtepi32_epi64(h), kSplitBits),
                                                     _mm256_cvtepi32_epi64(l));
                _mm256_store_si256(dst, _mm256_add_epi64(_mm256_load_si256(dst), sum));
            }
        }
    }
    for (int j = 0; j < kVectors * 8; ++j) out[j * OutStride] = fir_narrow<Shift>(static_cast<uint64_t>(wide[j]));
}

// Tap pairs one 32-bit word each, or 0 when some tap does not fit 16 bits; `largest` gets the
// largest tap magnitude.
int pair_taps(int32_t* pairs, const int* coeffs, int half, uint32_t& largest) {
    largest = 0;
    for (int k = 0; k < half; ++k) {
        const uint32_t m = coeffs[k] < 0 ? 0u - static_cast<uint32_t>(coeffs[k]) : coeffs[k];
        largest = std::max(largest, m);
    }
    if (largest > INT16_MAX) return 0;
    for (int i = 0; i < half / 2; ++i) pairs[i] = pack(coeffs[2 * i], coeffs[2 * i + 1]);
    return half / 2;
}

// The run of tap pairs whose 32-bit sums cannot overflow, from the largest tap and the largest
// high part: a low pair sum is below 2^13 and a high one at most twice the largest high part.
int64_t exact_run(uint32_t largest_tap, uint32_t largest_sample) {
    if (largest_tap == 0) return kMaxTaps;
    const int64_t high = (int64_t{largest_sample} + (1 << (kSplitBits - 1))) >> kSplitBits;
    const int64_t lo_step = 2 * (int64_t{1} << kSplitBits) * largest_tap;
    const int64_t hi_step = 4 * std::max<int64_t>(high, 1) * largest_tap;
    return std::min(kMaxSum / lo_step, kMaxSum / hi_step);
}

template <int S>
uint32_t largest_magnitude(const int* in, int len) {
    uint32_t largest = 0;
    for (int m = 0; m < len; ++m) {
        const int32_t x = in[m * S];
        largest = std::max(largest, x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x));
    }
    return largest;
}

}  // namespace

template <int Shift, int InStride, int OutStride>
bool split_fir(int* out, const int* in, const int* coeffs, int taps, int count) {
    if (taps < 4 || taps > kMaxTaps || taps % 4 != 0 || count < kBlock) return false;
    const int half = taps / 2;
    int32_t tap_pairs[kMaxTaps / 4];
    uint32_t largest_tap = 0;
    const int pairs = pair_taps(tap_pairs, coeffs, half, largest_tap);
    if (pairs == 0) return false;
    const uint32_t largest_sample = largest_magnitude<InStride>(in, count + taps - 2);
    if (largest_sample > kMaxSample) return false;
    const int64_t run = exact_run(largest_tap, largest_sample);
    if (run < kMinRun) return false;

    SplitChunk w;
    for (int base = 0; base < count; base += kChunk) {
        const int n_out = std::min(kChunk, count - base);
        const int* src = in + base * InStride;
        int* dst = out + base * OutStride;
        split<InStride>(w, src, n_out + taps - 2);
        const int run_pairs = static_cast<int>(std::min<int64_t>(run, pairs));
        int n = 0;
        for (; n + 2 * kBlock <= n_out; n += 2 * kBlock) {
            block<Shift, OutStride, 4>(dst + n * OutStride, w, tap_pairs, pairs, taps, n, run_pairs);
        }
        for (; n + kBlock <= n_out; n += kBlock) {
            block<Shift, OutStride, 2>(dst + n * OutStride, w, tap_pairs, pairs, taps, n, run_pairs);
        }
        symmetric_fir<Shift, InStride, OutStride>(dst + n * OutStride, src + n * InStride, coeffs,
                                                  taps, n_out - n);
    }
    return true;
}

template bool split_fir<12, 1, 1>(int*, const int*, const int*, int, int);
template bool split_fir<12, 2, 2>(int*, const int*, const int*, int, int);
template bool split_fir<12, 1, 2>(int*, const int*, const int*, int, int);
template bool split_fir<14, 1, 1>(int*, const int*, const int*, int, int);
template bool split_fir<14, 2, 2>(int*, const int*, const int*, int, int);
template bool split_fir<14, 1, 2>(int*, const int*, const int*, int, int);

}  // namespace audio_kernels

#endif
