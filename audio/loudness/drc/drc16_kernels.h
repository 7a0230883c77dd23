// Exported per-sample limiter kernels with 16-bit output: a peak limiter whose gain follows
// threshold / |x| (approximate reciprocal), held for the look-ahead length, smoothed, and
// applied to the sample leaving the look-ahead delay.
#pragma once

#include <cstdint>

extern "C" {

// Caller-owned look-ahead delay: `length` samples (frames of two words for the stereo kernel)
// at `line`, the next slot at `position`.
struct Plenivox_DRC_DelayRecord {
    int32_t* line;
    int32_t position;
    int32_t length;
};

// Limiter parameters and state; gains and coefficients Q22.
struct Plenivox_DRC_LimiterRecord {
    int32_t threshold;     // largest output magnitude aimed at, in input units
    int32_t attack;        // smoothing coefficient while the gain falls
    int32_t release;       // smoothing coefficient while the gain rises
    int32_t max_gain;
    int32_t smoothed;      // smoothed gain
    int32_t held;          // held gain
    int32_t hold_counter;  // samples the held gain still stays
};

void Plenivox_DRC_classic_amplify_predict_mono(short* out, const int* in, int samples,
                                               Plenivox_DRC_DelayRecord* delay,
                                               Plenivox_DRC_LimiterRecord* limiter);
void Plenivox_DRC_classic_amplify_predict_stereo(short (*out)[2], const int (*in)[2], int frames,
                                                 Plenivox_DRC_DelayRecord* delay,
                                                 Plenivox_DRC_LimiterRecord* limiter);

}  // extern "C"

// 2^22 / |x| for |x| >= 257 in Q22 scaled by the threshold: the magnitude normalised to 17
// significant bits, the reciprocal started at 1.5 - x (Q16) and refined by two
// Newton-Raphson steps.
int64_t Plenivox_DRC_limit_gain(int32_t threshold, int32_t magnitude);
