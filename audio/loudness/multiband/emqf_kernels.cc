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

// One allpass section on one sample; state holds x[n-1], x[n-2], y[n-1], y[n-2].
int32_t Section(const int* c, int* s, int32_t x) {
    int64_t acc = 2 * static_cast<int64_t>(c[0]) * x;
    acc = SaturatingAdd(acc, 2 * static_cast<int64_t>(c[1]) * s[0]);
    acc = SaturatingAdd(acc, 2 * static_cast<int64_t>(c[2]) * s[1]);
    acc = SaturatingAdd(acc, 2 * static_cast<int64_t>(c[3]) * s[2]);
    acc = SaturatingAdd(acc, 2 * static_cast<int64_t>(c[4]) * s[3]);
    const int32_t y = Saturate32(SaturatingAdd(acc, int64_t{1} << 30) >> 31);
    s[1] = s[0];
    s[0] = x;
    s[3] = s[2];
    s[2] = y;
    return y;
}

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
    for (int k = 0; k < n; ++k) {
        const int32_t x = in[k];
        const int32_t a0 = Section(c[1], state + 4, Section(c[0], state, x));
        const int32_t a1 =
                Section(c[4], state + 16, Section(c[3], state + 12, Section(c[2], state + 8, x)));
        const int32_t lo = static_cast<int32_t>((static_cast<int64_t>(a0) + a1) >> 1);
        const int32_t hi = static_cast<int32_t>((static_cast<int64_t>(a0) - a1) >> 1);
        low[k] = lo;
        high[k] = hi;
        power = plenivox::SaturatingAdd(power, static_cast<int64_t>(lo) * lo);
    }
    return power;
}

void Plenivox_EMQF_MB_ap_IIR4_applygain_add(int* out, const int* band, const int* lower,
                                            const int (*c)[5], int* state, int n, int gainStart,
                                            int gainStep) {
    for (int k = 0; k < n; ++k) {
        const int32_t allpass = Section(c[1], state + 4, Section(c[0], state, lower[k]));
        const int64_t g = gainStart + static_cast<int64_t>(k) * gainStep;
        out[k] = plenivox::Saturate32(static_cast<int64_t>(allpass) +
                                      plenivox::RampProduct(band[k], g));
    }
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
