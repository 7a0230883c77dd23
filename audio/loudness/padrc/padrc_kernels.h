// Per-sample kernels of the predictive limiter's analysis: windowing, normalisation, histograms
// and the spectrum-to-dB conversion. Exported under plain names for hosts that build their own
// analysis.
#pragma once

#include <cstdint>

struct ComplexInt;

extern "C" {

// out[k] = (in[k] * w[k] + 2^14) >> 15 for the first firstCount samples, then with the half
// window read backwards for the next secondCount samples (one symmetric window).
void Plenivox_PADRC_windowing_mono(int* out, const int* in, const int16_t* halfWindow,
                                   int firstCount, int secondCount);
// The same on interleaved stereo frames, writing the two channels apart.
void Plenivox_PADRC_windowing_stereo(int* outL, int* outR, const int* in, const int16_t* halfWindow,
                                     int firstCount, int secondCount);
// out = (2 * in * g + 2^15) >> 16.
void Plenivox_PADRC_NormalizeMono(int* out, const int* in, int g, int n);
// The same on n interleaved frames, one factor per channel.
void Plenivox_PADRC_NormalizeStereo(int* out, const int* in, int gL, int gR, int n);
// Clears `bins` counts and adds 0x8000 per value of |data| into its amplitude bin.
void GetHistogram_int(int* hist, const int* edges, int bins, const int* data, int n);
// As GetHistogram_int on every second value (the first channel of interleaved frames).
void GetHistogram2_int(int* hist, const int* edges, int bins, const int* data, int n);
// Adds 0x8000 per value into equal bins between lo and hi plus an under- and overflow bin; the
// caller clears the counts.
void GetHistogram_dB_asm(int* hist, int bins, const int* data, int n, int lo, int hi, int scale);
// Per bin: a magnitude estimate converted to dB in Q15, 0 dB at 2^15.
void Plenivox_FFT_MB_Power_density_spectrum(int* out, const ComplexInt* spectrum, int n);

}  // extern "C"

namespace plenivox {

// Magnitude in Q15 dB relative to 2^15, the logarithm linear between powers of two.
int32_t MagnitudeToDbQ15(uint32_t magnitude);

}  // namespace plenivox
