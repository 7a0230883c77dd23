/*
 * Holds the integer loops of the limiter's analysis: windowing, normalising to a peak of 32768,
 * histograms, and conversion of magnitudes to dB in Q15. The frame is windowed first, its peak
 * sets the normalising factor, and the histograms then count normalised amplitudes and dB levels.
 * The functions keep no state, and buffer sizes are the caller's duty.
 */
#include "padrc/padrc_kernels.h"

#include <algorithm>
#include <cstdlib>

#include "common/fixed_point.h"
#include "complex_int.h"

namespace plenivox {
namespace {

// 20 * log10(2) in Q15: one power of two in dB.
constexpr int64_t kDbPerOctaveQ15 = 197283;

// Negative values come out one too small, -5 as 4, but INT32_MIN becomes INT32_MAX instead of
// overflowing.
int32_t Magnitude(int32_t v) {
    return v ^ (v >> 31);
}

// Counts bins down from the top edge, which needs edges spaced 65536 / (2 * bins) apart. With 19
// bins the edges run from 1725 to 31043: an amplitude of 1725 gives 17 - 16 = 1, and smaller ones
// go to bin 0.
int AmplitudeBin(const int* edges, int bins, int32_t x) {
    const int64_t a = std::llabs(static_cast<int64_t>(x));
    if (a < edges[0]) return 0;
    if (a > edges[bins - 2]) return bins - 1;
    return (bins - 2) - static_cast<int>(((edges[bins - 2] - a) * 2 * bins) >> 16);
}

}  // namespace

// Takes the octave from the leading zeros and interpolates linearly within it, with 2^15 as 0 dB.
// 65536 gives 197283, or 6.02 dB; 49152 gives about 3.01 dB where the exact value is 3.52. Zero
// counts as 1, about -90.3 dB, because clz of 0 is undefined.
int32_t MagnitudeToDbQ15(uint32_t m) {
    m = std::max<uint32_t>(m, 1);
    const int c = __builtin_clz(m) - 16;
    int64_t normalised;
    if (c >= 0) {
        normalised = static_cast<int64_t>(m) << c;
    } else {
        // Rounding can carry up to 65536, which makes f a full octave, so the result still joins
        // the next octave without a gap.
        normalised = (static_cast<int64_t>(m) + (int64_t{1} << (-c - 1))) >> -c;
    }
    const int64_t f = normalised - 0x8000;
    const int64_t db = ((static_cast<int64_t>(c) << 15) - f) * -kDbPerOctaveQ15 * 2 + (1 << 15);
    return static_cast<int32_t>(db >> 16);
}

}  // namespace plenivox

using plenivox::Magnitude;

extern "C" {

void Plenivox_PADRC_windowing_mono(int* out, const int* in, const int16_t* w, int firstCount,
                                   int secondCount) {
    for (int k = 0; k < firstCount; ++k) {
        out[k] = static_cast<int>(plenivox::mul_shift_round(in[k], w[k], 15));
    }
    for (int k = 0; k < secondCount; ++k) {
        const int64_t x = in[firstCount + k];
        // The second half reads the window backwards, so the frame's last sample gets w[0].
        out[firstCount + k] = static_cast<int>(plenivox::mul_shift_round(x, w[secondCount - 1 - k], 15));
    }
}

void Plenivox_PADRC_windowing_stereo(int* outL, int* outR, const int* in, const int16_t* w,
                                     int firstCount, int secondCount) {
    for (int k = 0; k < firstCount + secondCount; ++k) {
        const int32_t weight = k < firstCount ? w[k] : w[secondCount - 1 - (k - firstCount)];
        outL[k] = static_cast<int>(plenivox::mul_shift_round(in[2 * k], weight, 15));
        outR[k] =
                static_cast<int>(plenivox::mul_shift_round(in[2 * k + 1], weight, 15));
    }
}

// Computes in * g / 2^15. A peak of 1000 has the factor 1073741 and comes out as 32768; the
// doubling is done in 64 bits so it cannot overflow.
void Plenivox_PADRC_NormalizeMono(int* out, const int* in, int g, int n) {
    for (int k = 0; k < n; ++k) {
        out[k] = static_cast<int>(plenivox::mul_shift_round(2 * static_cast<int64_t>(in[k]), g, 16));
    }
}

void Plenivox_PADRC_NormalizeStereo(int* out, const int* in, int gL, int gR, int n) {
    for (int k = 0; k < n; ++k) {
        out[2 * k] = static_cast<int>(plenivox::mul_shift_round(2 * static_cast<int64_t>(in[2 * k]), gL, 16));
        out[2 * k + 1] =
                static_cast<int>(plenivox::mul_shift_round(2 * static_cast<int64_t>(in[2 * k + 1]), gR, 16));
    }
}

void GetHistogram_int(int* hist, const int* edges, int bins, const int* data, int n) {
    std::fill(hist, hist + bins, 0);
    // Each sample adds 1.0 in Q15, the unit the network's feature scales expect.
    for (int k = 0; k < n; ++k) hist[plenivox::AmplitudeBin(edges, bins, data[k])] += 0x8000;
}

// Reads entry 2k of each interleaved pair, so the histogram describes the first channel alone.
void GetHistogram2_int(int* hist, const int* edges, int bins, const int* data, int n) {
    std::fill(hist, hist + bins, 0);
    for (int k = 0; k < n; ++k) hist[plenivox::AmplitudeBin(edges, bins, data[2 * k])] += 0x8000;
}

// Does not clear hist. Levels from lo to hi are counted down from bin bins - 2, and the outer bins
// take what lies outside.
void GetHistogram_dB_asm(int* hist, int bins, const int* data, int n, int lo, int hi, int scale) {
    for (int k = 0; k < n; ++k) {
        const int v = data[k];
        int bin;
        if (v < lo) {
            bin = 0;
        } else if (v > hi) {
            bin = bins - 1;
        } else {
            bin = (bins - 2) - static_cast<int>(((static_cast<int64_t>(hi) - v) * 4 * scale) >> 32);
        }
        hist[std::clamp(bin, 0, bins - 1)] += 0x8000;
    }
}

// Uses max + 1/4 min + 1/8 min as magnitude, so 3000 and 4000 give 5125. Both parts are below
// 2^31, so the sum fits in 32 unsigned bits.
void Plenivox_FFT_MB_Power_density_spectrum(int* out, const ComplexInt* spectrum, int n) {
    for (int k = 0; k < n; ++k) {
        const uint32_t a = static_cast<uint32_t>(Magnitude(spectrum[k].re));
        const uint32_t b = static_cast<uint32_t>(Magnitude(spectrum[k].im));
        const uint32_t hi = std::max(a, b), lo = std::min(a, b);
        out[k] = plenivox::MagnitudeToDbQ15(hi + (lo >> 2) + (lo >> 3));
    }
}

}  // extern "C"
