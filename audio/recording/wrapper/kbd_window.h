#pragma once
#include <array>
#include <cstdint>

namespace tessalune {

// Rising half of the 512-point Kaiser-Bessel-derived window (alpha 5) in Q15: power
// complementary, w[k]^2 + w[255 - k]^2 = 1, so analysis and synthesis with it overlap-add to one.
const std::array<int16_t, 256>& KbdHalfWindow();

}  // namespace tessalune
