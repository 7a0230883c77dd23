#include "level/ombrix_biquad.h"

#include <cstdint>

#include "common/fixed_math.h"

#include "common/stereo_lanes.h"

namespace {

using tessalune::WrapMul;

// Registers of one channel's biquad, loaded from and stored back to its state array.
struct BiquadRegs {
    int32_t x1, x2, y1, y2;
    uint32_t e;

    explicit BiquadRegs(const int* state)
        : x1(state[0]), x2(state[1]), y1(state[2]), y2(state[3]), e(static_cast<uint32_t>(state[4])) {}

    void Store(int* state) const {
        state[0] = x1;
        state[1] = x2;
        state[2] = y1;
        state[3] = y2;
        state[4] = static_cast<int32_t>(e);
    }

    // Samples enter as x * 4 so the Q30 coefficients give a Q32 product whose high word is the
    // output sample; the low word carries the truncation error into the next sample.
    int32_t Step(const int* c, int32_t in) {
        const int32_t x = WrapMul(in, 4);
        const uint64_t acc = uint64_t{e} + static_cast<uint64_t>(int64_t{c[0]} * x) +
                             static_cast<uint64_t>(int64_t{c[1]} * x1) +
                             static_cast<uint64_t>(int64_t{c[2]} * x2) +
                             static_cast<uint64_t>(int64_t{c[3]} * y1) +
                             static_cast<uint64_t>(int64_t{c[4]} * y2);
        const int32_t out = static_cast<int32_t>(acc >> 32);
        e = static_cast<uint32_t>(acc);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = WrapMul(out, 4);
        return out;
    }
};

// b0 = 1.0 and nothing else: a pass-through section, as calibration tunings often hold.
bool IsPassThrough(const int* c) {
    return c[0] == (1 << 30) && c[1] == 0 && c[2] == 0 && c[3] == 0 && c[4] == 0;
}

// A pass-through section computes exactly this: 4x (wrapped) times 2^30 is a multiple of 2^32,
// so the carried error e never carries into the high word and stays as it is, and the output
// is 4x shifted back down, i.e. x reduced to 30 signed bits. The history ends up as the
// recurrence would leave it: the last two inputs and outputs, times 4.
void PassThroughHistory(const int* data, int stride, int* state, int count) {
    if (count <= 0) return;
    const int32_t last = WrapMul(data[(count - 1) * stride], 4);
    const int32_t before = count > 1 ? WrapMul(data[(count - 2) * stride], 4) : state[0];
    const int32_t beforeOut = count > 1 ? before : state[2];
    state[0] = last;
    state[1] = before;
    state[2] = last;
    state[3] = beforeOut;
}

void RunPassThrough(int* data, int stride, int* state, int count) {
    PassThroughHistory(data, stride, state, count);
    for (int n = 0; n < count; ++n) data[n * stride] = WrapMul(data[n * stride], 4) >> 2;
}

void RunBiquad(int* data, int stride, const int* coefs, int* state, int count) {
    if (IsPassThrough(coefs)) {
        RunPassThrough(data, stride, state, count);
        return;
    }
    BiquadRegs r(state);
    for (int n = 0; n < count; ++n) data[n * stride] = r.Step(coefs, data[n * stride]);
    r.Store(state);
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

namespace tessalune {
namespace {

void BiquadStereoScalar(int* data, const int* coefsL, int* stateL, const int* coefsR, int* stateR, int frames) {
    BiquadRegs l(stateL), r(stateR);
    for (int n = 0; n < frames; ++n) {
        data[2 * n] = l.Step(coefsL, data[2 * n]);
        data[2 * n + 1] = r.Step(coefsR, data[2 * n + 1]);
    }
    l.Store(stateL);
    r.Store(stateR);
}

#if defined(__x86_64__)
// The same recurrence with left and right in the two lanes (common/stereo_lanes.h): the lane
// products are exact and the 64-bit lane sums wrap like the scalar unsigned sums.
TESSALUNE_SSE41 void BiquadStereoSse41(int* data, const int* cl, int* sl, const int* cr, int* sr, int frames) {
    using namespace lanes;
    const __m128i b0 = Pair(cl[0], cr[0]), b1 = Pair(cl[1], cr[1]), b2 = Pair(cl[2], cr[2]);
    const __m128i a1 = Pair(cl[3], cr[3]), a2 = Pair(cl[4], cr[4]);
    const __m128i lowWord = Pair(-1, -1);
    __m128i x1 = Pair(sl[0], sr[0]), x2 = Pair(sl[1], sr[1]);
    __m128i y1 = Pair(sl[2], sr[2]), y2 = Pair(sl[3], sr[3]);
    __m128i e = Pair(sl[4], sr[4]);
    for (int n = 0; n < frames; ++n) {
        const __m128i x = _mm_slli_epi32(LoadFrame(data + 2 * n), 2);
        const __m128i acc = _mm_add_epi64(
            _mm_add_epi64(_mm_add_epi64(e, _mm_mul_epi32(b0, x)), _mm_add_epi64(_mm_mul_epi32(b1, x1), _mm_mul_epi32(b2, x2))),
            _mm_add_epi64(_mm_mul_epi32(a1, y1), _mm_mul_epi32(a2, y2)));
        const __m128i out = HighWords(acc);
        StoreFrame(data + 2 * n, out);
        e = _mm_and_si128(acc, lowWord);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = _mm_slli_epi32(out, 2);
    }
    const __m128i regs[kBiquadState] = {x1, x2, y1, y2, e};
    for (int i = 0; i < kBiquadState; ++i) {
        sl[i] = Left(regs[i]);
        sr[i] = Right(regs[i]);
    }
}
#endif

}  // namespace

void BiquadStereo(int* data, const int* coefsL, int* stateL, const int* coefsR, int* stateR, int frames) {
    if (IsPassThrough(coefsL) && IsPassThrough(coefsR) && frames > 0) {
        // Both channels in closed form: the histories, then one pass over the whole block.
        PassThroughHistory(data, 2, stateL, frames);
        PassThroughHistory(data + 1, 2, stateR, frames);
        for (int i = 0; i < 2 * frames; ++i) data[i] = WrapMul(data[i], 4) >> 2;
        return;
    }
    if (IsPassThrough(coefsL) || IsPassThrough(coefsR)) {
        RunBiquad(data, 2, coefsL, stateL, frames);
        RunBiquad(data + 1, 2, coefsR, stateR, frames);
        return;
    }
#if defined(__x86_64__)
    if (lanes::HasSse41()) {
        BiquadStereoSse41(data, coefsL, stateL, coefsR, stateR, frames);
        return;
    }
#endif
    BiquadStereoScalar(data, coefsL, stateL, coefsR, stateR, frames);
}

}  // namespace tessalune
