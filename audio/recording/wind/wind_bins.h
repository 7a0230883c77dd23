// The per-bin suppression of the two-microphone path: gain from the share of each channel's
// power that is not coherent with the other channel, the suppression curve, the
// phase-continuation blend and the new unit phase vectors. One bin at a time (wind_bins.cc),
// and four at a time with AVX2 (wind_bin_lanes.cc) with identical results.
#pragma once

#include <cstdint>

#include "complex_int.h"

namespace tessalune::wind {

// The lowest bins are suppressed harder: the share of incoherent power is scaled by 1.4 (Q15)
// at bin 0, falling by kBinBoostStep per bin to 1.0.
inline constexpr int32_t kBinBoost0 = 45875;
inline constexpr int32_t kBinBoostStep = 3276;
inline constexpr int32_t kBinBoostMin = 32768;

// One channel's spectrum, normalised powers and phase state, all indexed by bin.
struct BinChannel {
    ComplexInt* bins;
    const int32_t* power;
    ComplexInt* out;  // previous output bins
    int16_t* u1re;
    int16_t* u1im;
    int16_t* u2re;
    int16_t* u2im;
};

// Bin k of both channels; xRe and xIm are the normalised cross spectrum.
void SuppressBin(const int32_t* xRe, const int32_t* xIm, int32_t allowance, const BinChannel& left,
                 const BinChannel& right, int k);

// True when this CPU runs SuppressBinLanes.
bool HasBinLanes();

// SuppressBin for bins [0, count), count a multiple of four. Returns without work where
// HasBinLanes() is false.
void SuppressBinLanes(const int32_t* xRe, const int32_t* xIm, int32_t allowance, BinChannel left,
                      BinChannel right, int count);

}  // namespace tessalune::wind
