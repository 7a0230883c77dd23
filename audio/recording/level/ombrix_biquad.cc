#include "level/ombrix_biquad.h"

#include <cstdint>

#include "common/fixed_math.h"

namespace {

// Samples enter as x * 4 so the Q30 coefficients give a Q32 product whose high word is the
// output sample; the low word carries the truncation error into the next sample.
void RunBiquad(int* data, int stride, const int* coefs, int* state, int count) {
    using tessalune::WrapMul;
    int32_t x1 = state[0], x2 = state[1], y1 = state[2], y2 = state[3];
    uint32_t e = static_cast<uint32_t>(state[4]);
    for (int n = 0; n < count; ++n) {
        const int32_t x = WrapMul(data[n * stride], 4);
        const uint64_t acc = uint64_t{e} + static_cast<uint64_t>(int64_t{coefs[0]} * x) +
                             static_cast<uint64_t>(int64_t{coefs[1]} * x1) +
                             static_cast<uint64_t>(int64_t{coefs[2]} * x2) +
                             static_cast<uint64_t>(int64_t{coefs[3]} * y1) +
                             static_cast<uint64_t>(int64_t{coefs[4]} * y2);
        const int32_t out = static_cast<int32_t>(acc >> 32);
        e = static_cast<uint32_t>(acc);
        data[n * stride] = out;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = WrapMul(out, 4);
    }
    state[0] = x1;
    state[1] = x2;
    state[2] = y1;
    state[3] = y2;
    state[4] = static_cast<int32_t>(e);
}

}  // namespace

extern "C" {

void Ombrix_BQ_narrow_int2int(int* data, const int* coefs, int* state, int count) {
    RunBiquad(data, 2, coefs, state, count);
}

void Ombrix_BQ_narrow_int2int_m(int* data, const int* coefs, int* state, int count) {
    RunBiquad(data, 1, coefs, state, count);
}

}
