// Kernels of the allpass crossover bank: doubly-complementary allpass pairs in Q30, band power
// and linear gain ramps in Q24.
#pragma once

#include <cstdint>

// A crossover is ten Q30 words: branch 0 as two second-order sections (a1, a2), (a1, a2); the
// first-order coefficient of branch 1 and one unused word; branch 1's two second-order sections.
// A section with (0, 0) is a delay of two samples, a first-order one with 0 a delay of one.
inline constexpr int kEmqfCrossoverWords = 10;
// Five sections of four state words (x[n-1], x[n-2], y[n-1], y[n-2]) per crossover.
inline constexpr int kEmqfStateWords = 24;
// Branch 0's two sections, used again by the synthesis.
inline constexpr int kEmqfSynthesisStateWords = 8;

extern "C" {

// One section record: y = c0 x + c1 x[n-1] + c2 x[n-2] + c3 y[n-1] + c4 y[n-2] (Q30).
// The five records are branch 0's two sections, branch 1's first-order and two sections.
// low = (A0 + A1) / 2, high = (A0 - A1) / 2; returns the sum of low^2 (64-bit).
int64_t Plenivox_EMQF_MB_ap_double_analysis_IIR9_NEON(int* low, int* high, const int* in,
                                                      const int (*coeffs)[5], int* state, int n);
// out = branch 0 of a crossover applied to `lower`, plus band times a Q24 gain ramp.
void Plenivox_EMQF_MB_ap_IIR4_applygain_add(int* out, const int* band, const int* lower,
                                            const int (*coeffs)[5], int* state, int n,
                                            int gainStart, int gainStep);
// Sum of x^2 (64-bit, saturating).
int64_t Plenivox_EMQF_MB_rms(const int* x, int n);
// x = sat32(((x << 7) * g + 2^30) >> 31), g = g0 + k * step (Q24), in place.
void Plenivox_EMQF_MB_band_gain_mul_lin(int* x, int g0, int step, int n);

}  // extern "C"

namespace plenivox {

// out = sat32(a + b) for n values; out may be a or b.
void SaturatingSum(const int32_t* a, const int32_t* b, int32_t* out, int n);

// The five section records of a crossover's ten words.
void EmqfSectionRecords(const int32_t* crossover, int (*records)[5]);

}  // namespace plenivox
