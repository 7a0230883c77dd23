// Exported 16-bit forms of the equaliser's band-pass-and-add step, two frames per step on the
// device. Each band kernel takes the band's coefficients c0, c1, c2 (Q14, or Q30 for the
// narrow kernels) and its Q12 gain, and continues from the caller's state record.
//
// Wide kernels work on interleaved stereo (both channels); narrow kernels on one channel of
// interleaved stereo: they read and write every second sample from the pointers given, so the
// caller points them at the channel's first sample.
#pragma once

#include <cstdint>

#include "eq/peaking_band.h"

extern "C" {

// Caller-owned band state: one record per channel.
struct Plenivox_BQ_State {
    plenivox::PeakingState channel[2];
};

// out (32-bit stereo) = x + band(x)
void Plenivox_BQ_sh2int_acc(int* out, const short* in, const int* coeffs, int gain,
                            Plenivox_BQ_State* state, int frames);
// acc (32-bit stereo) += band(x)
void Plenivox_BQ_int2int_acc(int* acc, const short* in, const int* coeffs, int gain,
                             Plenivox_BQ_State* state, int frames);
// out (32-bit stereo) = acc + band(x)
void Plenivox_BQ_int2sh_add(int* out, const short* in, const int* acc, const int* coeffs,
                            int gain, Plenivox_BQ_State* state, int frames);
// out (16-bit stereo) = saturate16(acc + band(x))
void Plenivox_BQ_int2sh_add_sat(short* out, const short* in, const int* acc, const int* coeffs,
                                int gain, Plenivox_BQ_State* state, int frames);

// The same four roles on one channel, high-precision band form.
void Plenivox_BQ_narrow_sh2int_acc(int* out, const short* in, const int* coeffs, int gain,
                                   Plenivox_BQ_State* state, int frames);
void Plenivox_BQ_narrow_int2int_acc(int* acc, const short* in, const int* coeffs, int gain,
                                    Plenivox_BQ_State* state, int frames);
void Plenivox_BQ_narrow_int2sh_add(int* out, const short* in, const int* acc, const int* coeffs,
                                   int gain, Plenivox_BQ_State* state, int frames);
void Plenivox_BQ_narrow_int2sh_add_sat(short* out, const short* in, const int* acc,
                                       const int* coeffs, int gain, Plenivox_BQ_State* state,
                                       int frames);

// Crossfade of two 32-bit stereo blocks into 16-bit stereo:
// out = sat16(((a*32)*w >> 16) + ((b*32)*(2048 - w) >> 16)), w (Q11) starting at `weight` and
// falling by 1 per frame to 0.
void Plenivox_EQ_Add_Two_Samples(short* out16, const int* a32, const int* b32, int weight,
                                 int frames);

}  // extern "C"
