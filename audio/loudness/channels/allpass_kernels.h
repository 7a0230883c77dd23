// Allpass sections of the polyphase half-band resampler, in Q14 with 32-bit wrap-around.
//
// First order (coefficient c, state s):       H(z) = (c + z^-1) / (1 + c z^-1)
// Second order (c1, c2, states s1 newest, s2): H(z) = (c2 + c1 z^-1 + z^-2) / (1 + c1 z^-1 + c2 z^-2)
// The states hold four times the internal node. `count` is the number of outputs; the down2
// kernels read every second input, the up2 kernels write every second output, and the add
// kernels average into the output: out = (out + y + 1) >> 1.
#pragma once

namespace plenivox {

// How a section reads its input and writes its output.
enum class ApInput { kEvery, kEverySecond };
enum class ApOutput { kSet, kEverySecond, kAverage };

// One allpass section (first or second order) over `count` outputs.
void RunAllpassSection(bool first_order, ApInput input, ApOutput output, int* out, const int* in,
                       const short* coeffs, int* state, int count);

}  // namespace plenivox

extern "C" {

// The half-band filter: branch orders (A 3, B 2) and their Q14 coefficients, a first-order
// section's single coefficient padded with 0 to a pair.
extern const char D2ord[2];
extern const short D2coeff[6];

void Plenivox_SRC_all_Fs_ap_IIR1(int* out, const int* in, const short* coeffs, int* state, int count);
void Plenivox_SRC_all_Fs_ap_IIR1_down2(int* out, const int* in, const short* coeffs, int* state, int count);
void Plenivox_SRC_all_Fs_ap_IIR1_up2(int* out, const int* in, const short* coeffs, int* state, int count);
void Plenivox_SRC_all_Fs_ap_IIR1_down2_add(int* out, const int* in, const short* coeffs, int* state, int count);
void Plenivox_SRC_all_Fs_ap_biquad(int* out, const int* in, const short* coeffs, int* state, int count);
void Plenivox_SRC_all_Fs_ap_biquad_down2(int* out, const int* in, const short* coeffs, int* state, int count);
void Plenivox_SRC_all_Fs_ap_biquad_up2(int* out, const int* in, const short* coeffs, int* state, int count);
void Plenivox_SRC_all_Fs_ap_biquad_down2_add(int* out, const int* in, const short* coeffs, int* state, int count);
void Plenivox_SRC_all_Fs_ap_biquad_add(int* out, const int* in, const short* coeffs, int* state, int count);

}  // extern "C"
