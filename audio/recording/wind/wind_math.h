// Fixed-point helpers of the wind suppression: they replace divisions, square roots and the
// arctangent by short integer approximations so the per-bin work stays in integers.
#pragma once
#include <cstdint>

namespace tessalune::wind {

// Phase of (x, y) in Q13 radians (pi = 25736) by a 13-step CORDIC.
int32_t CordicAtan2(int32_t y, int32_t x);

// Approximately 2^34 / p for p > 0, from a cubic on the mantissa in [2^19, 2^20).
int64_t Reciprocal(int32_t p);

// Magnitude estimate of a complex value from its larger and smaller part (weights 31471 and
// 13036, Q15), the form the stereo path uses for the cross spectrum.
int32_t MagnitudeEstimate(int32_t re, int32_t im);

// Eight-segment line through 32768 * sqrt(1 - (x / 32768)^2), floored at 33.
int32_t SuppressionCurve(int32_t x);

// Unit vector (Q14) of a complex value; (16384, 0) for zero.
void UnitVector(int32_t re, int32_t im, int16_t* ure, int16_t* uim);

// Q15 gain applied to a value through a 64-bit product.
inline int32_t MulQ15(int32_t v, int32_t gain) {
  return static_cast<int32_t>((static_cast<int64_t>(v) * gain) >> 15);
}

}  // namespace tessalune::wind
