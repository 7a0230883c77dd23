// One sample through a shelf section of the equaliser, in the normal (Q13) and the
// high-precision (Q29) form. Coefficients b0, b1, b2, c1, c2.
#pragma once

#include <cstdint>

#include "common/fixed_point.h"

namespace plenivox {

// Shelf state of one channel: normal form w1, w2; high-precision form t1, t2 (scaled inputs),
// s1, s2 (scaled outputs) and the carried low word.
struct ShelfState {
    int32_t w1, w2, t1, t2, s1, s2;
    uint32_t frac;
};

inline int32_t shelf_precise(const int32_t* c, ShelfState& s, int32_t y) {
    const int32_t t = wrap_shl(y, 7);
    int64_t acc = int64_t{c[0]} * t;
    acc = wrap_add64(acc, int64_t{c[1]} * s.t1);
    acc = wrap_add64(acc, int64_t{c[2]} * s.t2);
    acc = wrap_add64(acc, int64_t{c[3]} * s.s1);
    acc = wrap_add64(acc, int64_t{c[4]} * s.s2);
    acc = wrap_add64(acc, s.frac);
    s.t2 = s.t1;
    s.t1 = t;
    s.s2 = s.s1;
    s.s1 = wrap_shl(high32(acc), 3);
    s.frac = low32(acc);
    return wrap32(acc >> 36);
}

inline int32_t shelf_normal(const int32_t* c, ShelfState& s, int32_t y) {
    const int32_t w = wrap_shl(wrap32(int64_t{y} + mul_shift(c[3], s.w1, 16) + mul_shift(c[4], s.w2, 16)), 3);
    const int32_t out =
        wrap32(mul_shift(c[0], w, 16) + mul_shift(c[1], s.w1, 16) + mul_shift(c[2], s.w2, 16));
    s.w2 = s.w1;
    s.w1 = w;
    return out;
}

}  // namespace plenivox
