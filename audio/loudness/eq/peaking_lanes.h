// The peaking bands of one channel side by side in vector lanes.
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

// A high-precision band: Q30 c1, c2 and h = (gain * c0) >> 28, which stays within 18 bits.
struct PreciseBand {
    int64_t c1, c2, h;
};

inline constexpr int kPreciseLanes = 4;

// Adds to work[i * stride] (stride 1 or 2) the contributions of `normals` (at most eight)
// normal-form and `precises` (at most four) high-precision bands for the inputs xs[i * stride],
// i < frames, exactly as peaking_normal and peaking_precise (whose input is xs << 4, the input
// with its low four bits cleared) do sample by sample, and leaves each band's state in its
// states entry. Returns false, doing nothing, where the CPU lacks the vector unit.
bool AddBandLanes(int32_t* work, const int32_t* xs, int frames, int stride,
                  const NormalBand* normal, PeakingState* const* normal_states, int normals,
                  const PreciseBand* precise, PeakingState* const* precise_states, int precises);

}  // namespace plenivox
