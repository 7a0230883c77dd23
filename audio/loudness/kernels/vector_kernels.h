// Vector forms of the transform's stage kernels and of the FIR (eight 32-bit lanes),
// bit-identical to the portable forms. Each returns false, doing nothing, when the vector
// unit is missing or the arguments do not fit its steps; the caller then runs the portable
// form.
#pragma once

#include "complex_int.h"

namespace audio_kernels __attribute__((visibility("hidden"))) {

bool vector_unit_present();
bool vector_stage1(int* re, int* im, int span);
bool vector_radix8_group(int* re, int* im, const ComplexInt* w1, const ComplexInt* w2,
                         const ComplexInt* w4, int span);
bool vector_stage2_1(int* re, int* im, const ComplexInt* w, int groups);
bool vector_stage3(int* re, int* im, const ComplexInt* w, int groups);
// Puts the 2^order points in natural order (point i swapped with its bit-reversed index).
bool vector_bit_reverse(int* re, int* im, int order);

// The symmetric FIR of fir_symmetric.h for shifts 12 and 14 and strides (1,1), (2,2), (1,2).
bool vector_fir(int shift, int in_stride, int out_stride, int* out, const int* in,
                const int* coeffs, int taps, int count);
// Both channels of interleaved stereo at once, each as the (2,2) form filters one.
bool vector_fir_stereo(int shift, int* out, const int* in, const int* coeffs, int taps, int count);

// The symmetric FIR on 16-bit multiply-adds (fir_split_x86.cc), for samples below 2^27 in
// magnitude and taps that fit 16 bits; false, doing nothing, otherwise. Built with the vector
// kernels and called only from them.
template <int Shift, int InStride, int OutStride>
bool split_fir(int* out, const int* in, const int* coeffs, int taps, int count);

}  // namespace audio_kernels
