// Fixed-point helpers of the wind suppression: they replace divisions, square roots and the
// arctangent by short integer approximations so the per-bin work stays in integers. They run
// for every bin of every hop, so they live here, inline.
#pragma once
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "common/fixed_math.h"
#include "wind/wind_nr_data.h"

namespace tessalune::wind {

inline constexpr int32_t kPiQ13 = 25736;

// Tables of the helpers below, at namespace scope so that each file gets its own constant
// copy (internal linkage) rather than an exported symbol reached through the GOT.
// round(atan(2^-i) * 8192) for i = 0..12: the CORDIC step angles in Q13.
constexpr int32_t kCordicAngles[13] = {6434, 3798, 2007, 1019, 511, 256, 128, 64, 32, 16, 8, 4, 2};
// Suppression curve: upper limits of the segments, their slopes and offsets.
constexpr int32_t kCurveLimits[7] = {12661, 23226, 27311, 30292, 31376, 32158, 32630};
constexpr int32_t kCurveSlopes[8] = {-5695, -22768, -39928, -62682, -91580, -130817, -220904, -762360};
constexpr int32_t kCurveOffsets[8] = {32768, 39365, 51528, 70493, 97208, 134777, 223186, 762360};

// Phase of (x, y) in Q13 radians (pi = 25736) by a 13-step CORDIC.
inline int32_t CordicAtan2(int32_t y, int32_t x) {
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

// Approximately 2^34 / p for p > 0, from a cubic on the mantissa in [2^19, 2^20).
inline int64_t Reciprocal(int32_t p) {
    // With m the index of p's highest bit and s = m - 19, the mantissa is p shifted right by s
    // (left by -s); both shifts are done through one left shift so that no branch depends on
    // the data.
    const int m = 31 - __builtin_clz(static_cast<uint32_t>(p));
    const int64_t x = static_cast<int64_t>((static_cast<uint64_t>(p) << (63 - m)) >> 44);
    int64_t y = kDivApxCoeffs[1] + ((kDivApxCoeffs[0] * x) >> 19);
    y = kDivApxCoeffs[2] + ((x * y) >> 19);
    y = kDivApxCoeffs[3] + ((x * y) >> 19);
    // y >> s for s >= 0, y << -s otherwise (y is positive, s lies in -19 .. 11).
    return static_cast<int64_t>((static_cast<uint64_t>(y) << 19) >> (m));
}

// Magnitude estimate of a complex value from its larger and smaller part.
inline int32_t MagnitudeEstimate(int32_t re, int32_t im) {
    const int64_t a = std::llabs(re);
    const int64_t b = std::llabs(im);
    return static_cast<int32_t>((kAbsCoeff[0] * std::max(a, b) + kAbsCoeff[1] * std::min(a, b)) >> 15);
}

// The segment of the suppression curve that x lies on: the number of limits below x. Over
// [0, 32768) a table of cells of 128 values holds the number of limits below each cell's first
// value; no two limits share a cell (they lie at least 472 apart), so one comparison with the
// next limit finishes the count.
inline constexpr int kCurveCellBits = 7;
inline constexpr int kCurveCells = 32768 >> kCurveCellBits;
inline constexpr auto kCurveCellSegments = [] {
    std::array<uint8_t, kCurveCells> cells{};
    for (int c = 0; c < kCurveCells; ++c) {
        for (int32_t limit : kCurveLimits) cells[c] += limit < (c << kCurveCellBits);
    }
    return cells;
}();
// The limits with one above every input, for the comparison in the last segment.
inline constexpr int32_t kCurveNextLimit[8] = {12661, 23226, 27311, 30292, 31376, 32158, 32630, INT32_MAX};

inline int CurveSegment(int32_t x) {
    if (static_cast<uint32_t>(x) >= 32768u) return x < 0 ? 0 : 7;  // every limit lies below 32768
    const int base = kCurveCellSegments[x >> kCurveCellBits];
    return base + (x > kCurveNextLimit[base]);
}

// Eight-segment line through 32768 * sqrt(1 - (x / 32768)^2), floored at 33.
inline int32_t SuppressionCurve(int32_t x) {
    const int seg = CurveSegment(x);
    const int64_t f = RoundShift(2 * static_cast<int64_t>(x) * kCurveSlopes[seg], 16) + kCurveOffsets[seg];
    return static_cast<int32_t>(std::max<int64_t>(f, 33));
}

// Unit vector (Q14) of a complex value; (16384, 0) for zero.
inline void UnitVector(int32_t re, int32_t im, int16_t* ure, int16_t* uim) {
    if (re == 0 && im == 0) {
        *ure = 16384;
        *uim = 0;
        return;
    }
    const uint32_t big =
        std::max(static_cast<uint32_t>(std::llabs(re)), static_cast<uint32_t>(std::llabs(im)));
    const int z = __builtin_clz(big);
    // Bring the larger part into [2^14, 2^15) so the cubic works on one octave: a shift right
    // by 17 - z, or left by z - 17, done as one left shift and one arithmetic right shift.
    const int64_t r64 = static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(re)) << z) >> 17;
    const int64_t i64 = static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(im)) << z) >> 17;
    const int64_t l = (r64 * r64 + i64 * i64) >> 16;
    const int64_t t1 = RoundShift(-880 * l, 16);
    const int64_t t2 = RoundShift(16 * (t1 + 986) * l, 16);
    const int64_t t3 = RoundShift(16 * (t2 - 6289) * l, 16);
    const int64_t r = t3 + 20934;  // about 2^28 / sqrt(re^2 + im^2)
    *ure = static_cast<int16_t>(RoundShift(r * r64, 14));
    *uim = static_cast<int16_t>(RoundShift(r * i64, 14));
}

// Q15 gain applied to a value through a 64-bit product.
inline int32_t MulQ15(int32_t v, int32_t gain) {
    return static_cast<int32_t>((static_cast<int64_t>(v) * gain) >> 15);
}

}  // namespace tessalune::wind
