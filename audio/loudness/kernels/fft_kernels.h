// Fixed-point in-place complex FFT of 32..512 points on planar int32 data.
//
// The order (N = 2^order) and the bit-reversal table are library-wide: the last Init sets them
// for every later transform of the library, whichever object called it. A caller that needs a
// given size therefore calls Init with it before its own transforms.
#pragma once

#include "complex_int.h"
#include "kernel_names.h"

// Orders the kernels support: the bit-reversal table holds 512 entries and the twiddle table
// 256 (half of 512); the vector steps need N/8 to be a multiple of 4.
inline constexpr int kFftMinOrder = 5;
inline constexpr int kFftMaxOrder = 9;
inline constexpr int kFftTwiddleCount = 256;

// Input headroom. The transforms are unscaled and their sums wrap around silently, so the
// caller leaves the room: every layer can at most double the largest modulus |x[n]|, and a
// coherent input (a constant, or a complex tone on a bin) does double it N = 2^order times
// over into one bin. An input whose every modulus sqrt(re^2 + im^2) is at most
// kFftMaxInput(order) = 2^(31 - order) - 2 never wraps: N times it plus the rounding of the
// table layers (under two units per layer, doubled by the layers after it) stays below 2^31.
// A constant of 2^(31 - order) already wraps at bin 0. In bits: a 512-point transform
// (order 9) takes moduli up to 2^22 - 2, so full-scale 24-bit samples (up to 2^23) come in
// shifted right by two bits (by one they reach 2^22, and a coherent tone there wraps); each
// order less leaves one bit more. The inverse needs the same bound on its input spectrum.
inline constexpr int kFftMaxInput(int order) { return (1 << (31 - order)) - 2; }

extern "C" {

// Stores the order and fills its bit-reversal entries; returns the order, or -1 (state left
// unchanged) for an order outside 5..9.
AUDIO_KERNEL_EXPORT int AUDIO_FFT_NAME(_FFT_NEON_Init)(int order);

// Forward transform, unscaled (see kFftMaxInput for the headroom it needs), natural order out:
// X[k] = sum x[n] e^(-2 pi i k n / N).
AUDIO_KERNEL_EXPORT void AUDIO_FFT_NAME(_FFT_NEON)(int* re, int* im);
// Inverse transform without the 1/N: forward transform of the conjugate, conjugated back.
AUDIO_KERNEL_EXPORT void AUDIO_FFT_NAME(_IFFT_NEON)(int* re, int* im);
// p[i] = 0 - p[i] for the 2^order values at p (wrap-around).
AUDIO_KERNEL_EXPORT void AUDIO_FFT_NAME(_FFT_NEON_complconj)(int* p, int order);

// Stage kernels of the forward transform (layers as named in fft_kernels.cc).
AUDIO_KERNEL_EXPORT void AUDIO_FFT_NAME(_FFT_NEON_stage1)(int* re, int* im, int order, int);
AUDIO_KERNEL_EXPORT void AUDIO_FFT_NAME(_FFT_NEON_stage2_3_IntLoop)(int* re, int* im,
        const ComplexInt* w1, const ComplexInt* w2, const ComplexInt* w4, int span);
AUDIO_KERNEL_EXPORT void AUDIO_FFT_NAME(_FFT_NEON_stage2_2_IntLoop)(int* re, int* im,
        const ComplexInt* w1, const ComplexInt* w2, int count);
AUDIO_KERNEL_EXPORT void AUDIO_FFT_NAME(_FFT_NEON_stage2_1_OptLoops)(int* re, int* im,
        const ComplexInt* w, int groups);
AUDIO_KERNEL_EXPORT void AUDIO_FFT_NAME(_FFT_NEON_stage3)(int* re, int* im, const ComplexInt* w,
        int order);

// Chooses the vector forms of the stage kernels (where this machine has the vector unit) or
// the portable forms; both give identical results. Returns 1 when the vector forms run.
// For tests and benchmarks; the vector forms are chosen by default.
AUDIO_KERNEL_EXPORT int AUDIO_FFT_NAME(_FFT_NEON_SelectKernels)(int vector);

// The constant Q31 twiddle table in bit-reversed order (entry j = e^(-2 pi i rev8(j)/512)).
AUDIO_KERNEL_EXPORT extern const ComplexInt AUDIO_FFT_NAME(_FFT_NEON_twiddles)[kFftTwiddleCount];

}  // extern "C"
