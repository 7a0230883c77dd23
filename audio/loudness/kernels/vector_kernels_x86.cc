// AVX2 forms of the stage kernels and the FIR. This file alone is compiled for AVX2; it runs
// only after the portable code has found the unit present.
//
// The Q31 rounding product per lane: _mm256_mul_epi32 multiplies the even 32-bit lanes to
// 64 bits, so odd lanes are shifted down first; (p + 2^30) >> 31 keeps bits 31..62, which a
// logical shift delivers as well as an arithmetic one. The saturating case a = b = -2^31 cannot
// occur: every twiddle and the 1/sqrt(2) constant lie above -2^31.
#include "vector_kernels.h"

#if defined(__x86_64__) && defined(__AVX2__)

#include <immintrin.h>

#include <cstdint>

#include "fft_radix.h"
#include "fir_symmetric.h"
#include "twiddles.h"

namespace audio_kernels __attribute__((visibility("hidden"))) {

namespace {

constexpr int32_t kInvSqrt2Q31 = 1518500250;
constexpr int kLanes = 8;

struct Avx2Lane {
    using T = __m256i;
    struct Tw {
        __m256i re, re_odd, im, im_odd;
    };

    static T add(T a, T b) { return _mm256_add_epi32(a, b); }
    static T sub(T a, T b) { return _mm256_sub_epi32(a, b); }
    static T neg(T a) { return _mm256_sub_epi32(_mm256_setzero_si256(), a); }
    static T odd(T a) { return _mm256_srli_epi64(a, 32); }

    static T rq(T a, T a_odd, T w, T w_odd) {
        const __m256i round = _mm256_set1_epi64x(int64_t{1} << 30);
        const __m256i e = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(a, w), round), 31);
        const __m256i o = _mm256_slli_epi64(_mm256_add_epi64(_mm256_mul_epi32(a_odd, w_odd), round), 1);
        return _mm256_blend_epi32(e, o, 0xAA);
    }
    static void cmul(T br, T bi, const Tw& w, T& tr, T& ti) {
        const T bro = odd(br), bio = odd(bi);
        tr = sub(rq(br, bro, w.re, w.re_odd), rq(bi, bio, w.im, w.im_odd));
        ti = add(rq(br, bro, w.im, w.im_odd), rq(bi, bio, w.re, w.re_odd));
    }
    static void rq_c(T br, T bi, T& rc, T& ic) {
        const T c = _mm256_set1_epi32(kInvSqrt2Q31);
        rc = rq(br, odd(br), c, c);
        ic = rq(bi, odd(bi), c, c);
    }

    static Tw broadcast(ComplexInt w) {
        const __m256i re = _mm256_set1_epi32(w.re), im = _mm256_set1_epi32(w.im);
        return {re, re, im, im};
    }
    static Tw lanes(const int32_t* re, const int32_t* im) {
        const __m256i r = load(re), i = load(im);
        return {r, odd(r), i, odd(i)};
    }
    static T load(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(int32_t* p, T v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
};

using R = Radix<Avx2Lane>;
using T = Avx2Lane::T;

// Twiddles of the last two layers, planar and in the lane order that the 4x4 transposes of
// stage3 produce: lane l of block k holds group 8k + kLaneGroup[l].
constexpr int kLaneGroup[kLanes] = {0, 2, 4, 6, 1, 3, 5, 7};
constexpr int kStage3Groups = 128;  // N/4 for N = 512
// Twiddles of stage2_1 for two groups per vector: lanes 0-3 group 2p, lanes 4-7 group 2p+1.
constexpr int kStage21Pairs = 32;  // N/16 for N = 512

struct LaneTables {
    int32_t a_re[kStage3Groups], a_im[kStage3Groups];
    int32_t b_re[kStage3Groups], b_im[kStage3Groups];
    int32_t c_re[kStage3Groups], c_im[kStage3Groups];
    int32_t pair_re[kStage21Pairs * kLanes], pair_im[kStage21Pairs * kLanes];
};

constexpr LaneTables make_lane_tables() {
    LaneTables t{};
    for (int k = 0; k < kStage3Groups / kLanes; ++k) {
        for (int l = 0; l < kLanes; ++l) {
            const int g = kLanes * k + kLaneGroup[l], at = kLanes * k + l;
            t.a_re[at] = kTwiddles[g].re;
            t.a_im[at] = kTwiddles[g].im;
            t.b_re[at] = kTwiddles[2 * g].re;
            t.b_im[at] = kTwiddles[2 * g].im;
            t.c_re[at] = kTwiddles[2 * g + 1].re;
            t.c_im[at] = kTwiddles[2 * g + 1].im;
        }
    }
    for (int p = 0; p < kStage21Pairs; ++p) {
        for (int l = 0; l < kLanes; ++l) {
            const ComplexInt w = kTwiddles[2 * p + l / 4];
            t.pair_re[kLanes * p + l] = w.re;
            t.pair_im[kLanes * p + l] = w.im;
        }
    }
    return t;
}

constexpr LaneTables kLaneTables = make_lane_tables();

// Transposes the 4x4 blocks held in the two 128-bit halves of four vectors (its own inverse).
inline void transpose4x4(T& v0, T& v1, T& v2, T& v3) {
    const T t0 = _mm256_unpacklo_epi32(v0, v1), t1 = _mm256_unpacklo_epi32(v2, v3);
    const T t2 = _mm256_unpackhi_epi32(v0, v1), t3 = _mm256_unpackhi_epi32(v2, v3);
    v0 = _mm256_unpacklo_epi64(t0, t1);
    v1 = _mm256_unpackhi_epi64(t0, t1);
    v2 = _mm256_unpacklo_epi64(t2, t3);
    v3 = _mm256_unpackhi_epi64(t2, t3);
}

void load_rows(const int* re, const int* im, int span, T* r, T* i) {
    for (int m = 0; m < 8; ++m) {
        r[m] = Avx2Lane::load(re + m * span);
        i[m] = Avx2Lane::load(im + m * span);
    }
}

void store_rows(int* re, int* im, int span, const T* r, const T* i) {
    for (int m = 0; m < 8; ++m) {
        Avx2Lane::store(re + m * span, r[m]);
        Avx2Lane::store(im + m * span, i[m]);
    }
}

}  // namespace

bool vector_unit_present() {
    // Also called from a static initialiser, possibly before the CPU model is known.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool vector_stage1(int* re, int* im, int span) {
    if (span % kLanes != 0) return false;
    for (int c = 0; c < span; c += kLanes) {
        T r[8], i[8];
        load_rows(re + c, im + c, span, r, i);
        R::first_three_layers(r, i);
        store_rows(re + c, im + c, span, r, i);
    }
    return true;
}

bool vector_radix8_group(int* re, int* im, const ComplexInt* w1, const ComplexInt* w2,
                         const ComplexInt* w4, int span) {
    if (span % kLanes != 0) return false;
    const Avx2Lane::Tw a = Avx2Lane::broadcast(w1[0]);
    const Avx2Lane::Tw b[2] = {Avx2Lane::broadcast(w2[0]), Avx2Lane::broadcast(w2[1])};
    const Avx2Lane::Tw c[4] = {Avx2Lane::broadcast(w4[0]), Avx2Lane::broadcast(w4[1]),
                               Avx2Lane::broadcast(w4[2]), Avx2Lane::broadcast(w4[3])};
    for (int col = 0; col < span; col += kLanes) {
        T r[8], i[8];
        load_rows(re + col, im + col, span, r, i);
        R::three_layers(r, i, a, b, c);
        store_rows(re + col, im + col, span, r, i);
    }
    return true;
}

bool vector_stage2_1(int* re, int* im, const ComplexInt* w, int groups) {
    if (w != kTwiddles || groups % 2 != 0 || groups / 2 > kStage21Pairs) return false;
    for (int p = 0; p < groups / 2; ++p) {
        int* pr = re + 16 * p;
        int* pi = im + 16 * p;
        const T r0 = Avx2Lane::load(pr), r1 = Avx2Lane::load(pr + 8);
        const T i0 = Avx2Lane::load(pi), i1 = Avx2Lane::load(pi + 8);
        T ar = _mm256_permute2x128_si256(r0, r1, 0x20), br = _mm256_permute2x128_si256(r0, r1, 0x31);
        T ai = _mm256_permute2x128_si256(i0, i1, 0x20), bi = _mm256_permute2x128_si256(i0, i1, 0x31);
        const Avx2Lane::Tw tw =
                Avx2Lane::lanes(kLaneTables.pair_re + kLanes * p, kLaneTables.pair_im + kLanes * p);
        R::twiddled(ar, ai, br, bi, tw);
        Avx2Lane::store(pr, _mm256_permute2x128_si256(ar, br, 0x20));
        Avx2Lane::store(pr + 8, _mm256_permute2x128_si256(ar, br, 0x31));
        Avx2Lane::store(pi, _mm256_permute2x128_si256(ai, bi, 0x20));
        Avx2Lane::store(pi + 8, _mm256_permute2x128_si256(ai, bi, 0x31));
    }
    return true;
}

bool vector_stage3(int* re, int* im, const ComplexInt* w, int groups) {
    if (w != kTwiddles || groups % kLanes != 0 || groups > kStage3Groups) return false;
    const LaneTables& t = kLaneTables;
    for (int k = 0; k < groups / kLanes; ++k) {
        int* br = re + 32 * k;
        int* bi = im + 32 * k;
        T r[4], i[4];
        for (int v = 0; v < 4; ++v) {
            r[v] = Avx2Lane::load(br + 8 * v);
            i[v] = Avx2Lane::load(bi + 8 * v);
        }
        transpose4x4(r[0], r[1], r[2], r[3]);
        transpose4x4(i[0], i[1], i[2], i[3]);
        const int at = kLanes * k;
        R::last_two_layers(r, i, Avx2Lane::lanes(t.a_re + at, t.a_im + at),
                           Avx2Lane::lanes(t.b_re + at, t.b_im + at),
                           Avx2Lane::lanes(t.c_re + at, t.c_im + at));
        transpose4x4(r[0], r[1], r[2], r[3]);
        transpose4x4(i[0], i[1], i[2], i[3]);
        for (int v = 0; v < 4; ++v) {
            Avx2Lane::store(br + 8 * v, r[v]);
            Avx2Lane::store(bi + 8 * v, i[v]);
        }
    }
    return true;
}

namespace {

int reverse_bits(int v, int bits) {
    int r = 0;
    for (int b = 0; b < bits; ++b) r |= ((v >> b) & 1) << (bits - 1 - b);
    return r;
}

// Transposes an 8x8 block held as eight rows.
void transpose8x8(T* r) {
    transpose4x4(r[0], r[1], r[2], r[3]);
    transpose4x4(r[4], r[5], r[6], r[7]);
    for (int k = 0; k < 4; ++k) {
        const T lo = _mm256_permute2x128_si256(r[k], r[k + 4], 0x20);
        const T hi = _mm256_permute2x128_si256(r[k], r[k + 4], 0x31);
        r[k] = lo;
        r[k + 4] = hi;
    }
}

// With the index split into (hi: 3 bits, mid, lo: 3 bits), bit reversal sends
// (hi, mid, lo) to (rev(lo), rev(mid), rev(hi)): the 8x8 slice of one mid value, rows hi and
// columns lo, goes transposed (rows and columns reversed) to the slice of rev(mid). Rows are
// loaded in reversed order, so after the transpose row lo holds the output row rev(lo).
void load_slice(const int* p, int mid, int mid_bits, T* r) {
    const int row_stride = 8 << mid_bits;
    for (int h = 0; h < 8; ++h) r[h] = Avx2Lane::load(p + reverse_bits(h, 3) * row_stride + 8 * mid);
    transpose8x8(r);
}

void store_slice(int* p, int mid, int mid_bits, const T* c) {
    const int row_stride = 8 << mid_bits;
    for (int lo = 0; lo < 8; ++lo) Avx2Lane::store(p + reverse_bits(lo, 3) * row_stride + 8 * mid, c[lo]);
}

void bit_reverse_array(int* p, int order) {
    const int mid_bits = order - 6;
    for (int m = 0; m < (1 << mid_bits); ++m) {
        const int partner = reverse_bits(m, mid_bits);
        if (partner < m) continue;
        T a[8], b[8];
        load_slice(p, m, mid_bits, a);
        if (partner == m) {
            store_slice(p, m, mid_bits, a);
        } else {
            load_slice(p, partner, mid_bits, b);
            store_slice(p, partner, mid_bits, a);
            store_slice(p, m, mid_bits, b);
        }
    }
}

}  // namespace

bool vector_bit_reverse(int* re, int* im, int order) {
    if (order < 6 || order > 9) return false;
    bit_reverse_array(re, order);
    bit_reverse_array(im, order);
    return true;
}

namespace {

// The symmetric FIR on words of one stride S for input and output (mono, or interleaved stereo
// whose two channels are then independent lanes): output word m sums, over k < taps/2,
// c[k] * (in[m + k S] + in[m + (taps - 2 - k) S]) with the pair wrapped to 32 bits and the
// products and sum in 64. Sixteen output words at a time: each pair vector is multiplied in
// its even and (shifted down) odd lanes, four 64-bit accumulators of four words each.
template <int Shift, int S>
void symmetric_fir_lanes(int* out, const int* in, const int* coeffs, int taps, int count) {
    if (taps < 2 || count <= 0) return;
    const int half = taps / 2;
    const int words = count * S;
    int m0 = 0;
    for (; m0 + 2 * kLanes <= words; m0 += 2 * kLanes) {
        __m256i even0 = _mm256_setzero_si256(), odd0 = even0, even1 = even0, odd1 = even0;
        for (int k = 0; k < half; ++k) {
            const __m256i c = _mm256_set1_epi32(coeffs[k]);
            const int* lo = in + m0 + k * S;
            const int* hi = in + m0 + (taps - 2 - k) * S;
            const __m256i p0 = _mm256_add_epi32(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo)),
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hi)));
            const __m256i p1 = _mm256_add_epi32(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo + kLanes)),
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hi + kLanes)));
            even0 = _mm256_add_epi64(even0, _mm256_mul_epi32(p0, c));
            odd0 = _mm256_add_epi64(odd0, _mm256_mul_epi32(_mm256_srli_epi64(p0, 32), c));
            even1 = _mm256_add_epi64(even1, _mm256_mul_epi32(p1, c));
            odd1 = _mm256_add_epi64(odd1, _mm256_mul_epi32(_mm256_srli_epi64(p1, 32), c));
        }
        alignas(32) uint64_t sums[4][4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums[0]), even0);
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums[1]), odd0);
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums[2]), even1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums[3]), odd1);
        for (int i = 0; i < 4; ++i) {
            out[m0 + 2 * i] = fir_narrow<Shift>(sums[0][i]);
            out[m0 + 2 * i + 1] = fir_narrow<Shift>(sums[1][i]);
            out[m0 + kLanes + 2 * i] = fir_narrow<Shift>(sums[2][i]);
            out[m0 + kLanes + 2 * i + 1] = fir_narrow<Shift>(sums[3][i]);
        }
    }
    // m0 is a multiple of S: the rest are whole frames of each channel.
    for (int ch = 0; ch < S; ++ch) {
        symmetric_fir<Shift, S, S>(out + m0 + ch, in + m0 + ch, coeffs, taps, (words - m0) / S);
    }
}

template <int Shift>
bool fir_with_shift(int in_stride, int out_stride, int* out, const int* in, const int* coeffs,
                    int taps, int count) {
    if (in_stride == 1 && out_stride == 1) {
        if (!split_fir<Shift, 1, 1>(out, in, coeffs, taps, count)) {
            symmetric_fir_lanes<Shift, 1>(out, in, coeffs, taps, count);
        }
    } else if (in_stride == 2 && out_stride == 2) {
        if (!split_fir<Shift, 2, 2>(out, in, coeffs, taps, count)) {
            symmetric_fir<Shift, 2, 2>(out, in, coeffs, taps, count);
        }
    } else if (in_stride == 1 && out_stride == 2) {
        if (!split_fir<Shift, 1, 2>(out, in, coeffs, taps, count)) {
            symmetric_fir<Shift, 1, 2>(out, in, coeffs, taps, count);
        }
    } else {
        return false;
    }
    return true;
}

// Each channel on 16-bit multiply-adds where both fit them, else both in the 64-bit lanes
// (which rewrite the first channel's words with the same values).
template <int Shift>
void stereo_fir(int* out, const int* in, const int* coeffs, int taps, int count) {
    const bool split = split_fir<Shift, 2, 2>(out, in, coeffs, taps, count) &&
                       split_fir<Shift, 2, 2>(out + 1, in + 1, coeffs, taps, count);
    if (!split) symmetric_fir_lanes<Shift, 2>(out, in, coeffs, taps, count);
}

}  // namespace

bool vector_fir(int shift, int in_stride, int out_stride, int* out, const int* in,
                const int* coeffs, int taps, int count) {
    if (!vector_unit_present()) return false;
    if (shift == 12) return fir_with_shift<12>(in_stride, out_stride, out, in, coeffs, taps, count);
    if (shift == 14) return fir_with_shift<14>(in_stride, out_stride, out, in, coeffs, taps, count);
    return false;
}

bool vector_fir_stereo(int shift, int* out, const int* in, const int* coeffs, int taps, int count) {
    if (!vector_unit_present()) return false;
    if (shift == 12) stereo_fir<12>(out, in, coeffs, taps, count);
    else if (shift == 14) stereo_fir<14>(out, in, coeffs, taps, count);
    else return false;
    return true;
}

}  // namespace audio_kernels

#else  // no AVX2 build of this file: the portable kernels run everywhere

namespace audio_kernels __attribute__((visibility("hidden"))) {

bool vector_unit_present() { return false; }
bool vector_stage1(int*, int*, int) { return false; }
bool vector_radix8_group(int*, int*, const ComplexInt*, const ComplexInt*, const ComplexInt*, int) {
    return false;
}
bool vector_stage2_1(int*, int*, const ComplexInt*, int) { return false; }
bool vector_stage3(int*, int*, const ComplexInt*, int) { return false; }
bool vector_bit_reverse(int*, int*, int) { return false; }
bool vector_fir(int, int, int, int*, const int*, const int*, int, int) { return false; }
bool vector_fir_stereo(int, int*, const int*, const int*, int, int) { return false; }

}  // namespace audio_kernels

#endif
