/*
 * Limits a signal sample by sample: each incoming value sets a gain, and that gain scales the
 * older value leaving the delay line, so the gain can start to fall before a peak comes out.
 * Limiter::next_gain turns a magnitude into a held and smoothed Q22 gain, delayed exchanges the
 * sample, and apply scales it into 16 bits. The state between samples lives in the caller's two
 * records, so passing the same records again continues the signal across blocks.
 */
#include "drc/drc16_kernels.h"

#include <algorithm>
#include <bit>

#include "common/fixed_point.h"

using plenivox::saturate16;
using plenivox::wrap_shl;

namespace {

constexpr int32_t kUnity = 1 << 22;
// Below this magnitude no limit applies (the reciprocal would exceed its range).
constexpr int32_t kMinMagnitude = 257;

// Ones' complement stands in for negation: -5 gives 4, and INT32_MIN gives INT32_MAX where a plain
// negation would overflow.
int32_t magnitude(int32_t x) { return x ^ (x >> 31); }

struct Limiter {
    Plenivox_DRC_DelayRecord* delay;
    Plenivox_DRC_LimiterRecord* l;

    // Gain for a block position whose (larger) magnitude is m: limit, cap, hold, smooth.
    int32_t next_gain(int32_t m) {
        int64_t g = m >= kMinMagnitude ? Plenivox_DRC_limit_gain(l->threshold, m) : INT32_MAX;
        g = std::min<int64_t>(g, l->max_gain);
        // A lower gain is taken at once and restarts the count. With length 4 the counter runs 4,
        // 3, 2, 1, and the held gain is let go on the third sample after the drop.
        if (g < l->held) {
            l->hold_counter = delay->length;
            l->held = static_cast<int32_t>(g);
        } else {
            if (l->hold_counter >= 2) --l->hold_counter;
            if (l->hold_counter < 2) l->held = static_cast<int32_t>(g);
        }
        // The coefficient weighs the old gain: 0 jumps straight to the held gain, and values near
        // kUnity move slowly.
        const int64_t a = l->smoothed < l->held ? l->release : l->attack;
        l->smoothed = static_cast<int32_t>((int64_t{l->smoothed} * a + int64_t{l->held} * (kUnity - a)) >> 22);
        return l->smoothed;
    }

    // Swaps `width` words of x with the oldest slot of the delay line.
    void delayed(int32_t* x, int width) {
        // Without a usable line, x stays as it is and the gain applies to the current sample.
        if (delay->length <= 0 || delay->line == nullptr) return;
        if (delay->position < 0 || delay->position >= delay->length) delay->position = 0;
        int32_t* slot = delay->line + delay->position * width;
        for (int c = 0; c < width; ++c) std::swap(slot[c], x[c]);
        if (++delay->position == delay->length) delay->position = 0;
    }
};

// y = ((x * 16) * (S >> 10)) >> 16: the Q22 gain applied as Q12, saturated to 16 bits.
short apply(int32_t x, int32_t gain) {
    return static_cast<short>(saturate16((int64_t{wrap_shl(x, 4)} * (gain >> 10)) >> 16));
}

}  // namespace

// The magnitude must be at least 32 or the last shift turns negative; next_gain passes 257 or
// more. The two steps leave the reciprocal about 4 to 6 percent low, so the gain errs towards more
// limiting: threshold 16384 and magnitude 32768 give x = 0.5, r = 1, 1.5, then 1.875 instead of 2,
// and a gain of 1966080 where exactly half of unity is 2097152.
int64_t Plenivox_DRC_limit_gain(int32_t threshold, int32_t magnitude) {
    const int bits = std::bit_width(static_cast<uint32_t>(magnitude));
    const int64_t m = bits > 17 ? int64_t{magnitude} >> (bits - 17) : int64_t{magnitude} << (17 - bits);
    const int64_t x = m >> 1;                 // magnitude / 2^bits in Q16, 0.5 .. 1
    int64_t r = (3 << 15) - x;                // 1.5 - x, Q16
    for (int step = 0; step < 2; ++step) r = (r * ((2 << 16) - ((x * r) >> 16))) >> 16;
    return (int64_t{threshold} * r) >> (bits - 6);  // threshold * 2^22 / magnitude
}

extern "C" {

void Plenivox_DRC_classic_amplify_predict_mono(short* out, const int* in, int samples,
                                               Plenivox_DRC_DelayRecord* delay,
                                               Plenivox_DRC_LimiterRecord* limiter) {
    if (delay == nullptr || limiter == nullptr) return;
    Limiter lim{delay, limiter};
    for (int i = 0; i < samples; ++i) {
        const int32_t gain = lim.next_gain(magnitude(in[i]));
        int32_t x = in[i];
        lim.delayed(&x, 1);
        out[i] = apply(x, gain);
    }
}

void Plenivox_DRC_classic_amplify_predict_stereo(short (*out)[2], const int (*in)[2], int frames,
                                                 Plenivox_DRC_DelayRecord* delay,
                                                 Plenivox_DRC_LimiterRecord* limiter) {
    if (delay == nullptr || limiter == nullptr) return;
    Limiter lim{delay, limiter};
    for (int i = 0; i < frames; ++i) {
        // The louder channel sets one gain for both, which keeps the balance between left and
        // right.
        const int32_t gain = lim.next_gain(std::max(magnitude(in[i][0]), magnitude(in[i][1])));
        int32_t x[2] = {in[i][0], in[i][1]};
        lim.delayed(x, 2);
        out[i][0] = apply(x[0], gain);
        out[i][1] = apply(x[1], gain);
    }
}

}  // extern "C"
