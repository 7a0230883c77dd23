// Dithered right shift used around the short-time transform. The dither generator is one
// library-wide 16-bit state, shared by every wind and hiss stage.
#pragma once
#include <cstdint>

namespace tessalune {

// Shifts n values right by s bits with dither (s > 0), copies them (s = 0) or shifts them left
// by -s without dither (s < 0).
void DitheredShift(int32_t* values, int n, int s);

// Restarts the generator at its load-time value (for tests that need a known sequence).
void ResetDither();

}  // namespace tessalune
