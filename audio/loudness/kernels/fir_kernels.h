// Linear-phase (symmetric) FIR kernels.
//
// With T taps and the T/2 coefficients c[k]:
//   out[n] = (sum_k c[k] * (x[n+k] + x[n+T-2-k]) + 2^(shift-1)) >> shift   (low 32 bits)
// The filter spans x[n]..x[n+T-2]; c[T/2-1] is half the centre tap because the centre sample
// enters twice. The input holds count + T - 2 samples (frames); output n is aligned with input n.
#pragma once

#include "kernel_names.h"

#ifndef AUDIO_KERNEL_FIR_SHIFT
#error "AUDIO_KERNEL_FIR_SHIFT is set by vendor_audio_kernels() in kernels.cmake"
#endif

extern "C" {

// Mono: count outputs.
AUDIO_KERNEL_EXPORT void AUDIO_KERNEL_FIR_MONO(int* out, const int* in, const int* coeffs,
        int taps, int count);

#ifdef AUDIO_KERNEL_FIR_STEREO
// Interleaved stereo: count frames, one coefficient set for both channels.
AUDIO_KERNEL_EXPORT void AUDIO_KERNEL_FIR_STEREO(int* out, const int* in, const int* coeffs,
        int taps, int count);
#endif

#ifdef AUDIO_KERNEL_FIR_MONO_EVEN
// Mono input; output n goes to out[2n], leaving the odd words (the other channel) untouched.
AUDIO_KERNEL_EXPORT void AUDIO_KERNEL_FIR_MONO_EVEN(int* out, const int* in, const int* coeffs,
        int taps, int count);
#endif

}  // extern "C"
