// Three or four cascaded biquad sections over a mono block in the four 64-bit lanes of an
// AVX2 vector: section k runs 2k frames behind the first, so each step's hand-over from one
// section to the next spans two steps and the sections' recursions overlap.
#pragma once

#include <cstdint>

namespace plenivox {

inline constexpr int kChainLanes = 4;

// Section coefficients (five words) and states (x1, x2, y1, y2, accumulator low word) as the
// filters keep them, in cascade order.
struct BiquadChainLanes {
    const int32_t* coeffs[kChainLanes];
    int32_t* states[kChainLanes];
    int sections;  // 3 or 4
};

// True when the vector form can run on this CPU.
bool biquad_chain_lanes_available();

// Runs `frames` mono samples in place through the sections, with the same samples and states
// as stepping the sections one after the other.
void run_biquad_chain_lanes(const BiquadChainLanes& chain, int32_t* data, int frames);

}  // namespace plenivox
