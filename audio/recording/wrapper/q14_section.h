// Direct-form-II biquad section with Q14 coefficients, each product rounded on its own; the
// state is kept at four times the input scale. The state is 64-bit: a narrow low band can
// ring far above the input level.
#pragma once
#include <cstdint>

#include "common/fixed_math.h"

namespace tessalune {

struct Q14Coefs {
    int16_t b0, b1, b2, a1, a2;
};

struct Q14Section {
    int64_t w1 = 0, w2 = 0;

    int64_t Step(const Q14Coefs& c, int64_t x) {
        const int64_t w = 4 * (x + RoundShift(int64_t{c.a1} * w1, 16) + RoundShift(int64_t{c.a2} * w2, 16));
        const int64_t y =
            RoundShift(int64_t{c.b0} * w, 16) + RoundShift(int64_t{c.b1} * w1, 16) + RoundShift(int64_t{c.b2} * w2, 16);
        w2 = w1;
        w1 = w;
        return y;
    }
};

}  // namespace tessalune
