#include "multiband/emqf_kernels.h"

#include <algorithm>
#include <limits>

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

// One allpass section: five coefficients and x[n-1], x[n-2], y[n-1], y[n-2], held in locals
// while a block runs so that the recursion stays in registers.
struct Section {
    int32_t c[5];
    int32_t x1, x2, y1, y2;

    Section(const int* coeffs, const int* state)
        : c{coeffs[0], coeffs[1], coeffs[2], coeffs[3], coeffs[4]},
          x1(state[0]), x2(state[1]), y1(state[2]), y2(state[3]) {}
    void Store(int* state) const {
        state[0] = x1;
        state[1] = x2;
        state[2] = y1;
        state[3] = y2;
    }
    int32_t Run(int32_t x) {
        int64_t acc = Doubled(c[0], x);
        acc = SaturatingAdd(acc, Doubled(c[1], x1));
        acc = SaturatingAdd(acc, Doubled(c[2], x2));
        acc = SaturatingAdd(acc, Doubled(c[3], y1));
        acc = SaturatingAdd(acc, Doubled(c[4], y2));
        const int32_t y = Saturate32(SaturatingAdd(acc, int64_t{1} << 30) >> 31);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

int32_t RampProduct(int32_t x, int64_t g) {
    const __int128 product = static_cast<__int128>(static_cast<int64_t>(x) * 128) * g;
    const __int128 rounded = (product + (int64_t{1} << 30)) >> 31;
    return Saturate32(static_cast<int64_t>(std::clamp<__int128>(
            rounded, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max())));
}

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
    for (int k = 0; k < n; ++k) {
        const int32_t x = in[k];
        const int32_t a0 = s[1].Run(s[0].Run(x));
        const int32_t a1 = s[4].Run(s[3].Run(s[2].Run(x)));
        const int32_t lo = static_cast<int32_t>((static_cast<int64_t>(a0) + a1) >> 1);
        const int32_t hi = static_cast<int32_t>((static_cast<int64_t>(a0) - a1) >> 1);
        low[k] = lo;
        high[k] = hi;
        power = plenivox::SaturatingAdd(power, static_cast<int64_t>(lo) * lo);
    }
    for (int i = 0; i < 5; ++i) s[i].Store(state + 4 * i);
    return power;
}

void Plenivox_EMQF_MB_ap_IIR4_applygain_add(int* out, const int* band, const int* lower,
                                            const int (*c)[5], int* state, int n, int gainStart,
                                            int gainStep) {
    Section s[2] = {{c[0], state}, {c[1], state + 4}};
    for (int k = 0; k < n; ++k) {
        const int32_t allpass = s[1].Run(s[0].Run(lower[k]));
        const int64_t g = gainStart + static_cast<int64_t>(k) * gainStep;
        out[k] = plenivox::Saturate32(static_cast<int64_t>(allpass) +
                                      plenivox::RampProduct(band[k], g));
    }
    s[0].Store(state);
    s[1].Store(state + 4);
}

int64_t Plenivox_EMQF_MB_rms(const int* x, int n) {
    int64_t sum = 0;
    for (int k = 0; k < n; ++k) {
        sum = plenivox::SaturatingAdd(sum, 2 * static_cast<int64_t>(x[k]) * x[k]);
    }
    return plenivox::SaturatingAdd(sum, 1) >> 1;
}

void Plenivox_EMQF_MB_band_gain_mul_lin(int* x, int g0, int step, int n) {
    for (int k = 0; k < n; ++k) {
        x[k] = plenivox::RampProduct(x[k], g0 + static_cast<int64_t>(k) * step);
    }
}

}  // extern "C"
