// One sample through a peaking band of the equaliser: the band-pass recursion and its gained
// contribution, in the normal (Q14) and the high-precision (Q30) form. Shared by
// Plenivox_EQ_classic and the exported 16-bit band kernels.
#pragma once

#include <cstdint>

#include "common/fixed_point.h"

namespace plenivox {

// State of one band on one channel: w[n-1], w[n-2] and, in the high-precision form, the two
// previous inputs and the carried low word of the accumulator.
struct PeakingState {
    int32_t w1, w2, x1, x2;
    uint32_t frac;
};

// Normal form: xs is the input at the accumulation scale, c1/c2 the Q14 coefficients as
// 16-bit values, h = (gain * c0) >> 12.
inline int32_t peaking_normal(PeakingState& s, int32_t xs, int64_t c1, int64_t c2, int64_t h) {
    const int32_t w = wrap_shl(wrap32(int64_t{xs} + mul_shift(c2, s.w1, 16) + mul_shift(c1, s.w2, 16)), 2);
    const int32_t contribution = wrap32(mul_shift(wrap_sub(w, s.w2), h, 16));
    s.w2 = s.w1;
    s.w1 = w;
    return contribution;
}

// High-precision form: x the input with 4 fractional bits (low bits clear), c1/c2 Q30,
// h = (gain * c0) >> 28. The band-pass difference enters the recursion in the high word of a
// 64-bit accumulator whose low word is carried to the next sample.
inline int32_t peaking_precise(PeakingState& s, int32_t x, int64_t c1, int64_t c2, int64_t h) {
    int64_t acc = wrap_shl64(int64_t{x} - s.x2, 32);
    acc = wrap_add64(acc, c2 * s.w1);
    acc = wrap_add64(acc, c1 * s.w2);
    acc = wrap_add64(acc, s.frac);
    const int32_t w = wrap_shl(high32(acc), 2);
    s.frac = low32(acc);
    s.x2 = s.x1;
    s.x1 = x;
    s.w2 = s.w1;
    s.w1 = w;
    return wrap32(((h * w) >> 16) >> 4);
}

}  // namespace plenivox
