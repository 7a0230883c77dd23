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

// Two sections with their stereo pairs in one AVX2 register: lanes 0 and 1 run the first
// section on frame n while lanes 2 and 3 run the second on the first's output for frame n - 1,
// so one pass does the work of two. The first frame's first section and the last frame's
// second section run alone, before and after.
// Word i of four arrays in the low words of the four lanes.
TESSALUNE_AVX2 inline __m256i Quad(const int* a, const int* b, const int* c, const int* d, int i) {
    return _mm256_setr_epi32(a[i], 0, b[i], 0, c[i], 0, d[i], 0);
}

TESSALUNE_AVX2 void BiquadStereoTwoAvx2(int* data, const StereoSection& s0, const StereoSection& s1, int frames) {
    using namespace lanes;
    BiquadStereo(data, s0.coefsL, s0.stateL, s0.coefsR, s0.stateR, 1);
    const __m256i b0 = Quad(s0.coefsL, s0.coefsR, s1.coefsL, s1.coefsR, 0);
    const __m256i b1 = Quad(s0.coefsL, s0.coefsR, s1.coefsL, s1.coefsR, 1);
    const __m256i b2 = Quad(s0.coefsL, s0.coefsR, s1.coefsL, s1.coefsR, 2);
    const __m256i a1 = Quad(s0.coefsL, s0.coefsR, s1.coefsL, s1.coefsR, 3);
    const __m256i a2 = Quad(s0.coefsL, s0.coefsR, s1.coefsL, s1.coefsR, 4);
    const __m256i lowWord = _mm256_set1_epi64x(0xFFFFFFFF);
    __m256i x1 = Quad(s0.stateL, s0.stateR, s1.stateL, s1.stateR, 0);
    __m256i x2 = Quad(s0.stateL, s0.stateR, s1.stateL, s1.stateR, 1);
    __m256i y1 = Quad(s0.stateL, s0.stateR, s1.stateL, s1.stateR, 2);
    __m256i y2 = Quad(s0.stateL, s0.stateR, s1.stateL, s1.stateR, 3);
    __m256i e = Quad(s0.stateL, s0.stateR, s1.stateL, s1.stateR, 4);
    __m128i carried = LoadFrame(data);  // the first section's output for the previous frame
    for (int n = 1; n < frames; ++n) {
        const __m256i x = _mm256_slli_epi32(_mm256_set_m128i(carried, LoadFrame(data + 2 * n)), 2);
        const __m256i acc = _mm256_add_epi64(
            _mm256_add_epi64(_mm256_add_epi64(e, _mm256_mul_epi32(b0, x)),
                             _mm256_add_epi64(_mm256_mul_epi32(b1, x1), _mm256_mul_epi32(b2, x2))),
            _mm256_add_epi64(_mm256_mul_epi32(a1, y1), _mm256_mul_epi32(a2, y2)));
        const __m256i out = _mm256_shuffle_epi32(acc, _MM_SHUFFLE(3, 3, 1, 1));
        StoreFrame(data + 2 * (n - 1), _mm256_extracti128_si256(out, 1));
        carried = _mm256_castsi256_si128(out);
        e = _mm256_and_si256(acc, lowWord);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = _mm256_slli_epi32(out, 2);
    }
    StoreFrame(data + 2 * (frames - 1), carried);
    const __m256i regs[kBiquadState] = {x1, x2, y1, y2, e};
    for (int i = 0; i < kBiquadState; ++i) {
        alignas(32) int32_t words[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(words), regs[i]);
        s0.stateL[i] = words[0], s0.stateR[i] = words[2], s1.stateL[i] = words[4], s1.stateR[i] = words[6];
    }
    BiquadStereo(data + 2 * (frames - 1), s1.coefsL, s1.stateL, s1.coefsR, s1.stateR, 1);
}
#endif

}  // namespace

void BiquadStereoTwo(int* data, const StereoSection& first, const StereoSection& second, int frames) {
#if defined(__x86_64__)
    const bool plain = !IsPassThrough(first.coefsL) && !IsPassThrough(first.coefsR) &&
                       !IsPassThrough(second.coefsL) && !IsPassThrough(second.coefsR);
    if (plain && frames >= 2 && lanes::HasAvx2()) {
        BiquadStereoTwoAvx2(data, first, second, frames);
        return;
    }
#endif
    BiquadStereo(data, first.coefsL, first.stateL, first.coefsR, first.stateR, frames);
    BiquadStereo(data, second.coefsL, second.stateL, second.coefsR, second.stateR, frames);
}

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
