// The normal-form peaking bands of one channel side by side in vector lanes.
#pragma once

#include <cstdint>

#include "eq/peaking_band.h"

namespace plenivox {

// A normal-form band as the recursion uses it: Q14 c1, c2 as 16-bit values and
// h = (gain * c0) >> 12, which stays within 18 bits.
struct NormalBand {
    int64_t c1, c2, h;
};

inline constexpr int kPeakingLanes = 8;

// Adds to work[i * stride] the contributions of `count` (at most eight) normal-form bands for
// the inputs xs[i * stride], i < frames, exactly as peaking_normal does sample by sample, and
// leaves each band's state in states[b]. Returns false, doing nothing, where the CPU lacks
// the vector unit.
bool AddBandLanes(int32_t* work, const int32_t* xs, int frames, int stride,
                     const NormalBand* bands, PeakingState* const* states, int count);

// A high-precision band: Q30 c1, c2 and h = (gain * c0) >> 28, which stays within 18 bits.
struct PreciseBand {
    int64_t c1, c2, h;
};

inline constexpr int kPreciseLanes = 4;

// As above for up to four high-precision bands, whose inputs are xs << 4 (the input
// with its low four bits cleared), as peaking_precise does sample by sample.
bool AddBandLanes(int32_t* work, const int32_t* xs, int frames, int stride,
                     const PreciseBand* bands, PeakingState* const* states, int count);

}  // namespace plenivox
