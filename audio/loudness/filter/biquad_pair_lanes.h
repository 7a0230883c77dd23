// Two cascaded biquad sections over a mono block in the two 64-bit lanes of a 128-bit
// vector (built for AVX2): the second section runs two frames behind the first, so the two steps of each
// iteration are independent and their multiplies issue together.
#pragma once

#include <cstdint>

namespace plenivox {

// Section coefficients (five words) and states (x1, x2, y1, y2, accumulator low word) of
// both sections, as the filter keeps them.
struct BiquadPairLanes {
    const int32_t* first;
    const int32_t* second;
    int32_t* first_state;
    int32_t* second_state;
};

// True when the vector form can run on this CPU.
bool biquad_pair_lanes_available();

// Runs `frames` (at least 2) mono samples in place through both sections, with the same
// samples and states as stepping the sections one after the other.
void run_biquad_pair_lanes(const BiquadPairLanes& pair, int32_t* data, int frames);

}  // namespace plenivox
