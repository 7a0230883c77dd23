/*
 * Replaces division, square root, arctangent and the wind gain curve with integer multiplies, adds
 * and shifts. Reciprocal and UnitVector first shift their input into one fixed range, so that a
 * single short polynomial serves every magnitude. The functions keep no state between calls.
 */
#include "wind_math.h"

#include <algorithm>
#include <cstdlib>

#include "wind_nr_data.h"

namespace tessalune::wind {
namespace {

// round(atan(2^-i) * 8192) for i = 0..12: the CORDIC step angles in Q13.
constexpr int32_t kCordicAngles[13] = {6434, 3798, 2007, 1019, 511, 256, 128, 64, 32, 16, 8, 4, 2};
constexpr int32_t kPiQ13 = 25736;

// Segments of the suppression curve: upper limits, slopes and offsets.
constexpr int32_t kCurveLimits[7] = {12661, 23226, 27311, 30292, 31376, 32158, 32630};
constexpr int32_t kCurveSlopes[8] = {-5695, -22768, -39928, -62682, -91580, -130817, -220904, -762360};
constexpr int32_t kCurveOffsets[8] = {32768, 39365, 51528, 70493, 97208, 134777, 223186, 762360};
constexpr int32_t kMinGain = 33;

// v must be nonzero, because __builtin_clz is undefined for 0.
int HighestBit(uint32_t v) { return 31 - __builtin_clz(v); }

}  // namespace

// Rotates the vector towards the x axis in ever smaller steps and sums the angles. The steps
// lengthen it by about 1.65, so the inputs need that headroom in 32 bits.
int32_t CordicAtan2(int32_t y, int32_t x) {
  int32_t z = 0;
  // Fold the left half-plane onto the right one; CORDIC converges only within +-pi/2.
  if (x < 0) {
    z = (y >= 0) ? kPiQ13 : -kPiQ13;
    x = -x;
    y = -y;
  }
  for (int i = 0; i < 13; ++i) {
    const int32_t xs = x >> i;
    const int32_t ys = y >> i;
    if (y > 0) {
      x += ys;
      y -= xs;
      z += kCordicAngles[i];
    } else {
      x -= ys;
      y += xs;
      z -= kCordicAngles[i];
    }
  }
  if (z > kPiQ13) z -= 2 * kPiQ13;
  if (z < -kPiQ13) z += 2 * kPiQ13;
  return z;
}

// Needs p > 0. For p = 2^20, s is 1, x is 2^19, y ends at 32116 and the result is 16058, against
// an exact 16384.
int64_t Reciprocal(int32_t p) {
  const int32_t* c = Tessalune_WindNR_divapx_coeffs[0];
  const int s = HighestBit(static_cast<uint32_t>(p)) - 19;
  const int64_t x = (s >= 0) ? (p >> s) : (static_cast<int64_t>(p) << -s);
  int64_t y = c[1] + ((c[0] * x) >> 19);
  y = c[2] + ((x * y) >> 19);
  y = c[3] + ((x * y) >> 19);
  return (s >= 0) ? (y >> s) : (y * (int64_t{1} << -s));
}

int32_t MagnitudeEstimate(int32_t re, int32_t im) {
  const int64_t a = std::llabs(re);
  const int64_t b = std::llabs(im);
  return static_cast<int32_t>((Tessalune_WindNR_abs_coeff[0] * std::max(a, b) +
                               Tessalune_WindNR_abs_coeff[1] * std::min(a, b)) >> 15);
}

// An x equal to a limit stays in the lower segment. At x = 32768 the last line reaches 0, so the
// floor applies.
int32_t SuppressionCurve(int32_t x) {
  int seg = 0;
  while (seg < 7 && x > kCurveLimits[seg]) ++seg;
  const int64_t f = ((2 * static_cast<int64_t>(x) * kCurveSlopes[seg] + 32768) >> 16) + kCurveOffsets[seg];
  return static_cast<int32_t>(std::max<int64_t>(f, kMinGain));
}

// For (3, 4), z is 29, the parts scale to 12288 and 16384, r is 13304 and the result is (9978,
// 13304); the exact one is about (9830, 13107).
void UnitVector(int32_t re, int32_t im, int16_t* ure, int16_t* uim) {
  if (re == 0 && im == 0) {
    *ure = 16384;
    *uim = 0;
    return;
  }
  const uint32_t big = std::max(static_cast<uint32_t>(std::llabs(re)), static_cast<uint32_t>(std::llabs(im)));
  const int z = __builtin_clz(big);
  // Bring the larger part into [2^14, 2^15) so the cubic works on one octave.
  int64_t r64 = re, i64 = im;
  if (z < 17) {
    r64 >>= 17 - z;
    i64 >>= 17 - z;
  } else {
    r64 *= int64_t{1} << (z - 17);
    i64 *= int64_t{1} << (z - 17);
  }
  const int64_t l = (r64 * r64 + i64 * i64) >> 16;
  const int64_t t1 = (-880 * l + 32768) >> 16;
  const int64_t t2 = (16 * (t1 + 986) * l + 32768) >> 16;
  const int64_t t3 = (16 * (t2 - 6289) * l + 32768) >> 16;
  const int64_t r = t3 + 20934;  // about 2^28 / sqrt(re^2 + im^2)
  *ure = static_cast<int16_t>((r * r64 + 8192) >> 14);
  *uim = static_cast<int16_t>((r * i64 + 8192) >> 14);
}

}  // namespace tessalune::wind
