// Direct-form-II biquad with Q14 coefficients (b0, b1, b2, a1, a2, feedback signs folded in)
// and each product rounded separately, as the detectors of the chain run it.
#pragma once

#include <cstdint>

#include "common/fixed_math.h"

namespace tessalune {

inline int32_t RoundQ16(int64_t product) { return static_cast<int32_t>(RoundShift(product, 16)); }

// state: w1, w2. The internal value is kept at four times the signal so the Q14 products
// divided by 2^16 stay at signal scale.
inline int32_t Q14Biquad(int32_t x, const int16_t* c, int32_t* state) {
    const int32_t w1 = state[0], w2 = state[1];
    const int64_t feedback = int64_t{x} + RoundQ16(int64_t{c[3]} * w1) + RoundQ16(int64_t{c[4]} * w2);
    const int32_t w = static_cast<int32_t>(static_cast<uint32_t>(feedback) * 4u);
    const int64_t y = int64_t{RoundQ16(int64_t{c[0]} * w)} + RoundQ16(int64_t{c[1]} * w1) +
                      RoundQ16(int64_t{c[2]} * w2);
    state[1] = w1;
    state[0] = w;
    return static_cast<int32_t>(y);
}

}  // namespace tessalune
