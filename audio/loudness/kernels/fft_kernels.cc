// Fixed-point radix-2 decimation-in-frequency FFT, split into the exported stage kernels.
//
// Layer s of the transform splits the array into 2^s groups of L = N/2^s points; in group g
// every pair (a, b) L/2 apart becomes (a + t, a - t) with t = w[g]*b, where w is the twiddle
// table in bit-reversed order. Layers 0..2 use exact forms of their twiddles (1, -i and the
// two eighth roots), all later layers the table with the Q31 rounding product. The result is
// in bit-reversed order and is put in natural order by the library-wide permutation.
#include "fft_kernels.h"

#include <android/log.h>

#include <utility>

#include "q31.h"

namespace {

using audio_kernels::rq;
using audio_kernels::wrap_add;
using audio_kernels::wrap_neg;
using audio_kernels::wrap_sub;

constexpr char kLogTag[] = AUDIO_KERNEL_STR(AUDIO_KERNEL_FFT_PREFIX) "_FFT_NEON";
constexpr int kBitReverseEntries = 512;
// 1/sqrt(2) in Q31: the parts of the layer-2 twiddles (1-i)/sqrt(2) and (-1-i)/sqrt(2).
constexpr int32_t kInvSqrt2Q31 = 1518500250;

// Library-wide transform state: one order and one bit-reversal table for every caller.
int g_order = 0;
int g_bit_reverse[kBitReverseEntries] = {};

// One butterfly with a table twiddle: t = w*b; a <- a + t; b <- a - t.
inline void butterfly(int32_t& ar, int32_t& ai, int32_t& br, int32_t& bi, ComplexInt w) {
    const int32_t tr = wrap_sub(rq(br, w.re), rq(bi, w.im));
    const int32_t ti = wrap_add(rq(br, w.im), rq(bi, w.re));
    br = wrap_sub(ar, tr);
    bi = wrap_sub(ai, ti);
    ar = wrap_add(ar, tr);
    ai = wrap_add(ai, ti);
}

// Butterflies with the exact twiddles of layers 0..2.
inline void butterfly_one(int32_t& ar, int32_t& ai, int32_t& br, int32_t& bi) {
    const int32_t tr = br, ti = bi;
    br = wrap_sub(ar, tr);
    bi = wrap_sub(ai, ti);
    ar = wrap_add(ar, tr);
    ai = wrap_add(ai, ti);
}
inline void butterfly_minus_i(int32_t& ar, int32_t& ai, int32_t& br, int32_t& bi) {
    const int32_t tr = bi, ti = wrap_neg(br);
    br = wrap_sub(ar, tr);
    bi = wrap_sub(ai, ti);
    ar = wrap_add(ar, tr);
    ai = wrap_add(ai, ti);
}
// w = (1-i)/sqrt(2)
inline void butterfly_eighth(int32_t& ar, int32_t& ai, int32_t& br, int32_t& bi) {
    const int32_t rc = rq(br, kInvSqrt2Q31), ic = rq(bi, kInvSqrt2Q31);
    const int32_t tr = wrap_add(rc, ic), ti = wrap_sub(ic, rc);
    br = wrap_sub(ar, tr);
    bi = wrap_sub(ai, ti);
    ar = wrap_add(ar, tr);
    ai = wrap_add(ai, ti);
}
// w = (-1-i)/sqrt(2)
inline void butterfly_three_eighths(int32_t& ar, int32_t& ai, int32_t& br, int32_t& bi) {
    const int32_t rc = rq(br, kInvSqrt2Q31), ic = rq(bi, kInvSqrt2Q31);
    const int32_t tr = wrap_sub(ic, rc), ti = wrap_sub(wrap_neg(rc), ic);
    br = wrap_sub(ar, tr);
    bi = wrap_sub(ai, ti);
    ar = wrap_add(ar, tr);
    ai = wrap_add(ai, ti);
}

// Three layers over eight points span apart, the twiddles of the three layers given as
// w1[0], w2[0..1], w4[0..3] (one radix-8 pass of a group).
void radix8_group(int* re, int* im, const ComplexInt* w1, const ComplexInt* w2,
                  const ComplexInt* w4, int span) {
    const ComplexInt a = w1[0], b0 = w2[0], b1 = w2[1];
    const ComplexInt c0 = w4[0], c1 = w4[1], c2 = w4[2], c3 = w4[3];
    for (int c = 0; c < span; ++c) {
        int32_t r[8], i[8];
        for (int m = 0; m < 8; ++m) {
            r[m] = re[c + m * span];
            i[m] = im[c + m * span];
        }
        for (int m = 0; m < 4; ++m) butterfly(r[m], i[m], r[m + 4], i[m + 4], a);
        butterfly(r[0], i[0], r[2], i[2], b0);
        butterfly(r[1], i[1], r[3], i[3], b0);
        butterfly(r[4], i[4], r[6], i[6], b1);
        butterfly(r[5], i[5], r[7], i[7], b1);
        butterfly(r[0], i[0], r[1], i[1], c0);
        butterfly(r[2], i[2], r[3], i[3], c1);
        butterfly(r[4], i[4], r[5], i[5], c2);
        butterfly(r[6], i[6], r[7], i[7], c3);
        for (int m = 0; m < 8; ++m) {
            re[c + m * span] = r[m];
            im[c + m * span] = i[m];
        }
    }
}

// One layer over `groups` consecutive groups of `size` points; group g uses w[g].
void radix2_layer(int* re, int* im, const ComplexInt* w, int groups, int size) {
    const int half = size / 2;
    for (int g = 0; g < groups; ++g) {
        int* gr = re + g * size;
        int* gi = im + g * size;
        const ComplexInt wg = w[g];
        for (int k = 0; k < half; ++k) butterfly(gr[k], gi[k], gr[k + half], gi[k + half], wg);
    }
}

bool order_supported(int order) { return order >= kFftMinOrder && order <= kFftMaxOrder; }

}  // namespace

extern "C" {

const ComplexInt AUDIO_FFT_NAME(_FFT_NEON_twiddles)[kFftTwiddleCount] = {
#include "twiddle_table.inc"
};

int AUDIO_FFT_NAME(_FFT_NEON_Init)(int order) {
    // The tables hold 512 bit-reversal entries and the 256 twiddles of a 512-point transform;
    // any other order would index past them.
    if (!order_supported(order)) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "FFT order %d refused (5..9)", order);
        return -1;
    }
    const int n = 1 << order;
    for (int i = 0; i < n; ++i) {
        int r = 0;
        for (int b = 0; b < order; ++b) r |= ((i >> b) & 1) << (order - 1 - b);
        g_bit_reverse[i] = r;
    }
    g_order = order;
    return order;
}

// Layers 0..2 as one radix-8 pass over columns N/8 apart.
void AUDIO_FFT_NAME(_FFT_NEON_stage1)(int* re, int* im, int order, int) {
    const int span = (1 << order) / 8;
    for (int c = 0; c < span; ++c) {
        int32_t r[8], i[8];
        for (int m = 0; m < 8; ++m) {
            r[m] = re[c + m * span];
            i[m] = im[c + m * span];
        }
        for (int m = 0; m < 4; ++m) butterfly_one(r[m], i[m], r[m + 4], i[m + 4]);
        butterfly_one(r[0], i[0], r[2], i[2]);
        butterfly_one(r[1], i[1], r[3], i[3]);
        butterfly_minus_i(r[4], i[4], r[6], i[6]);
        butterfly_minus_i(r[5], i[5], r[7], i[7]);
        butterfly_one(r[0], i[0], r[1], i[1]);
        butterfly_minus_i(r[2], i[2], r[3], i[3]);
        butterfly_eighth(r[4], i[4], r[5], i[5]);
        butterfly_three_eighths(r[6], i[6], r[7], i[7]);
        for (int m = 0; m < 8; ++m) {
            re[c + m * span] = r[m];
            im[c + m * span] = i[m];
        }
    }
}

void AUDIO_FFT_NAME(_FFT_NEON_stage2_3_IntLoop)(int* re, int* im, const ComplexInt* w1,
        const ComplexInt* w2, const ComplexInt* w4, int span) {
    radix8_group(re, im, w1, w2, w4, span);
}

// Two layers over one group of 16 points: pairs 8 apart with w1[0], then pairs 4 apart with
// w2[0] (first half) and w2[1] (second half). The transform passes count 4 (one group).
void AUDIO_FFT_NAME(_FFT_NEON_stage2_2_IntLoop)(int* re, int* im, const ComplexInt* w1,
        const ComplexInt* w2, int) {
    radix2_layer(re, im, w1, 1, 16);
    radix2_layer(re, im, w2, 2, 8);
}

void AUDIO_FFT_NAME(_FFT_NEON_stage2_1_OptLoops)(int* re, int* im, const ComplexInt* w,
        int groups) {
    radix2_layer(re, im, w, groups, 8);
}

// The last two layers over the N/4 groups of four consecutive points.
void AUDIO_FFT_NAME(_FFT_NEON_stage3)(int* re, int* im, const ComplexInt* w, int order) {
    const int groups = (1 << order) / 4;
    for (int g = 0; g < groups; ++g) {
        int32_t* r = re + 4 * g;
        int32_t* i = im + 4 * g;
        const ComplexInt wa = w[g], wb = w[2 * g], wc = w[2 * g + 1];
        butterfly(r[0], i[0], r[2], i[2], wa);
        butterfly(r[1], i[1], r[3], i[3], wa);
        butterfly(r[0], i[0], r[1], i[1], wb);
        butterfly(r[2], i[2], r[3], i[3], wc);
    }
}

void AUDIO_FFT_NAME(_FFT_NEON)(int* re, int* im) {
    // Before the first Init there is no size to transform at.
    if (!order_supported(g_order)) return;
    const int order = g_order;
    const int n = 1 << order;
    const ComplexInt* table = AUDIO_FFT_NAME(_FFT_NEON_twiddles);

    AUDIO_FFT_NAME(_FFT_NEON_stage1)(re, im, order, order);
    const int passes = (order - 5) / 3;
    const int rest = (order - 5) % 3;
    int groups = 8;
    for (int p = 0; p < passes; ++p, groups *= 8) {
        const int span = n / (8 * groups);
        for (int j = 0; j < groups; ++j) {
            AUDIO_FFT_NAME(_FFT_NEON_stage2_3_IntLoop)(re + j * 8 * span, im + j * 8 * span,
                    table + j, table + 2 * j, table + 4 * j, span);
        }
    }
    if (rest == 2) {
        for (int j = 0; j < n / 16; ++j) {
            AUDIO_FFT_NAME(_FFT_NEON_stage2_2_IntLoop)(re + 16 * j, im + 16 * j, table + j,
                    table + 2 * j, 4);
        }
    } else if (rest == 1) {
        AUDIO_FFT_NAME(_FFT_NEON_stage2_1_OptLoops)(re, im, table, n / 8);
    }
    AUDIO_FFT_NAME(_FFT_NEON_stage3)(re, im, table, order);

    for (int i = 0; i < n; ++i) {
        const int j = g_bit_reverse[i];
        if (j > i) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
}

void AUDIO_FFT_NAME(_IFFT_NEON)(int* re, int* im) {
    if (!order_supported(g_order)) return;
    AUDIO_FFT_NAME(_FFT_NEON_complconj)(im, g_order);
    AUDIO_FFT_NAME(_FFT_NEON)(re, im);
    AUDIO_FFT_NAME(_FFT_NEON_complconj)(im, g_order);
}

void AUDIO_FFT_NAME(_FFT_NEON_complconj)(int* p, int order) {
    if (order < 0 || order > 30) return;
    const int n = 1 << order;
    for (int i = 0; i < n; ++i) p[i] = wrap_neg(p[i]);
}

}  // extern "C"
