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

#include "fft_radix.h"
#include "vector_kernels.h"
#include "q31.h"
#include "twiddles.h"

namespace {

using audio_kernels::kTwiddles;
using audio_kernels::rq;
using audio_kernels::wrap_add;
using audio_kernels::wrap_neg;
using audio_kernels::wrap_sub;

constexpr char kLogTag[] = AUDIO_KERNEL_STR(AUDIO_KERNEL_FFT_PREFIX) "_FFT_NEON";
constexpr int kBitReverseEntries = 512;
// 1/sqrt(2) in Q31: the parts of the layer-2 twiddles (1-i)/sqrt(2) and (-1-i)/sqrt(2).
constexpr int32_t kInvSqrt2Q31 = 1518500250;

// Library-wide transform state: one order and one bit-reversal table for every caller, and
// the swaps that the table implies (each pair once), kept beside it.
int g_order = 0;
int g_bit_reverse[kBitReverseEntries] = {};
int g_swaps[kBitReverseEntries / 2][2] = {};
int g_swap_count = 0;

// Whether the stage kernels may use the vector unit.
bool g_vector = audio_kernels::vector_unit_present();

// One value per lane: the arithmetic exactly as stated, element by element.
struct ScalarLane {
    using T = int32_t;
    using Tw = ComplexInt;
    static T add(T a, T b) { return wrap_add(a, b); }
    static T sub(T a, T b) { return wrap_sub(a, b); }
    static T neg(T a) { return wrap_neg(a); }
    static void cmul(T br, T bi, const Tw& w, T& tr, T& ti) {
        tr = wrap_sub(rq(br, w.re), rq(bi, w.im));
        ti = wrap_add(rq(br, w.im), rq(bi, w.re));
    }
    static void rq_c(T br, T bi, T& rc, T& ic) {
        rc = rq(br, kInvSqrt2Q31);
        ic = rq(bi, kInvSqrt2Q31);
    }
};
using R = audio_kernels::Radix<ScalarLane>;

void load_column(const int* re, const int* im, int span, int32_t* r, int32_t* i) {
    for (int m = 0; m < 8; ++m) {
        r[m] = re[m * span];
        i[m] = im[m * span];
    }
}

void store_column(int* re, int* im, int span, const int32_t* r, const int32_t* i) {
    for (int m = 0; m < 8; ++m) {
        re[m * span] = r[m];
        im[m * span] = i[m];
    }
}

// One layer over `groups` consecutive groups of `size` points; group g uses w[g].
void radix2_layer(int* re, int* im, const ComplexInt* w, int groups, int size) {
    const int half = size / 2;
    for (int g = 0; g < groups; ++g) {
        int* gr = re + g * size;
        int* gi = im + g * size;
        for (int k = 0; k < half; ++k) R::twiddled(gr[k], gi[k], gr[k + half], gi[k + half], w[g]);
    }
}

// The exported table and the compile-time one hold the same values; the vector kernels know
// the latter's lane-ordered forms.
const ComplexInt* canonical(const ComplexInt* w) {
    return w == AUDIO_FFT_NAME(_FFT_NEON_twiddles) ? kTwiddles : w;
}

bool order_supported(int order) { return order >= kFftMinOrder && order <= kFftMaxOrder; }

}  // namespace

extern "C" {

const ComplexInt AUDIO_FFT_NAME(_FFT_NEON_twiddles)[kFftTwiddleCount] = {
#include "twiddle_table.inc"
};

int AUDIO_FFT_NAME(_FFT_NEON_SelectKernels)(int vector) {
    g_vector = vector != 0 && audio_kernels::vector_unit_present();
    return g_vector ? 1 : 0;
}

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
    g_swap_count = 0;
    for (int i = 0; i < n; ++i) {
        if (g_bit_reverse[i] > i) {
            g_swaps[g_swap_count][0] = i;
            g_swaps[g_swap_count][1] = g_bit_reverse[i];
            ++g_swap_count;
        }
    }
    g_order = order;
    return order;
}

// Layers 0..2 as one radix-8 pass over columns N/8 apart.
void AUDIO_FFT_NAME(_FFT_NEON_stage1)(int* re, int* im, int order, int) {
    const int span = (1 << order) / 8;
    if (g_vector && audio_kernels::vector_stage1(re, im, span)) return;
    for (int c = 0; c < span; ++c) {
        int32_t r[8], i[8];
        load_column(re + c, im + c, span, r, i);
        R::first_three_layers(r, i);
        store_column(re + c, im + c, span, r, i);
    }
}

void AUDIO_FFT_NAME(_FFT_NEON_stage2_3_IntLoop)(int* re, int* im, const ComplexInt* w1,
        const ComplexInt* w2, const ComplexInt* w4, int span) {
    if (g_vector && audio_kernels::vector_radix8_group(re, im, w1, w2, w4, span)) return;
    for (int c = 0; c < span; ++c) {
        int32_t r[8], i[8];
        load_column(re + c, im + c, span, r, i);
        R::three_layers(r, i, w1[0], w2, w4);
        store_column(re + c, im + c, span, r, i);
    }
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
    if (g_vector && audio_kernels::vector_stage2_1(re, im, canonical(w), groups)) return;
    radix2_layer(re, im, w, groups, 8);
}

// The last two layers over the N/4 groups of four consecutive points.
void AUDIO_FFT_NAME(_FFT_NEON_stage3)(int* re, int* im, const ComplexInt* w, int order) {
    const int groups = (1 << order) / 4;
    if (g_vector && audio_kernels::vector_stage3(re, im, canonical(w), groups)) return;
    for (int g = 0; g < groups; ++g) {
        R::last_two_layers(re + 4 * g, im + 4 * g, w[g], w[2 * g], w[2 * g + 1]);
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

    // Natural order: point i and its bit-reversed index j swap once, for each j > i.
    if (g_vector && audio_kernels::vector_bit_reverse(re, im, order)) return;
    for (int k = 0; k < g_swap_count; ++k) {
        const int i = g_swaps[k][0], j = g_swaps[k][1];
        std::swap(re[i], re[j]);
        std::swap(im[i], im[j]);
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
