// Band design of Plenivox_EQ_classic: peaking bands as gained band-pass filters, shelves as
// biquad sections; low bands switch to Q30/Q29 coefficients.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/fixed_point.h"
#include "eq/Plenivox_EQ_classic.h"

using plenivox::fixed_trunc;

namespace {

// Bands at or below this fraction of the rate (200 Hz at 44100 Hz) use the high-precision
// forms: Q14/Q13 coefficients lose too much of a narrow low band.
constexpr float kHighPrecisionLimit = 0.0045351475f;
constexpr float kTwoPi = 6.2831855f;
// Both Q limits are inclusive. A NaN fails both comparisons, so band_valid rejects it too.
constexpr float kMinQ = 0.5f;
constexpr float kMaxQ = 5.0f;
// Gains are clamped to this range, and g + 15 then indexes the 31-entry table, -15 dB at entry 0
// and +15 dB at entry 30.
constexpr int kMaxGainDb = 15;
constexpr int32_t kShelfUnityQ13 = 8192;

// The frequency must lie strictly between 0 and half the rate. At 48000 Hz, 23999 passes and 24000
// does not.
bool band_valid(int freq, float q, int rate) {
    return freq > 0 && freq < rate / 2 && q >= kMinQ && q <= kMaxQ;
}

// The band-pass pole parameter beta: a small-angle form below rate/8, the exact form above.
float peaking_beta(float omega, float q, bool small_angle) {
    // With q = 1 and omega = 0.1 this gives 0.95 / 2.1 = 0.4524.
    if (small_angle) return (q - omega / 2.0f) / (2.0f * q + omega);
    // theta is the lower half-power edge of the band for centre omega; q = 1 puts it at 0.618
    // omega.
    const float theta = 2.0f * q * omega / (1.0f + std::sqrt(1.0f + 4.0f * q * q));
    const float cw = std::cos(omega), ct = std::cos(theta);
    const float num = std::cos(2.0f * omega) + 3.0f - 4.0f * cw * ct -
                      4.0f * std::sin(theta) * (ct - cw);
    const float den = 4.0f * (std::cos(2.0f * theta) + cw * (cw - 2.0f * ct));
    return -num / den;
}

}  // namespace

// Entry g + 15 holds (10^(g/20) - 1) in Q12, the part to add to the dry signal. For +6 dB that is
// 0.9953 * 4096 = 4077; 0 dB adds nothing and cuts are negative.
const int16_t Plenivox_EQ_classic::kPeakingGainTable[31] = {
    -3368, -3279, -3179, -3067, -2942, -2801, -2643, -2465, -2266, -2043, -1793,
    -1512, -1196, -842,  -445,  0,     500,   1061,  1690,  2396,  3188,  4077,
    5074,  6193,  7448,  8857,  10437, 12210, 14200, 16433, 18938};

int Plenivox_EQ_classic::SetPar(const int* gains, const int* freqs, const float* qs) {
    // Any call drops the current plan, even if no band turns out to need a new design.
    mPlanValid = false;
    mBypass = 1;
    for (int b = 0; b < kBands; ++b) {
        if (gains[b] != 0) mBypass = 0;
    }
    for (int k = 1; k <= kPeakingBands; ++k) {
        // Peaking gains are refreshed on every call because they are a plain table lookup and take
        // no part in the coefficients.
        const int g = std::clamp(gains[k], -kMaxGainDb, kMaxGainDb);
        mPeakGain[k - 1] = kPeakingGainTable[g + kMaxGainDb];
    }
    for (int k = 0; k < kBands; ++k) {
        const bool shelf = k == kLowShelf || k == kHighShelf;
        const int16_t gain = static_cast<int16_t>(std::clamp(gains[k], -kMaxGainDb, kMaxGainDb));
        // Only a shelf compares its gain, since a shelf's coefficients depend on it. The gain is
        // clamped first, so moving from 15 to 20 dB causes no redesign.
        const bool unchanged = mRate == mDesignRate && freqs[k] == mFreq[k] && qs[k] == mQ[k] &&
                               (!shelf || gain == mShelfGain[k]);
        if (unchanged) continue;
        if (shelf) {
            DesignShelf(k, freqs[k], qs[k], gain);
        } else {
            DesignPeaking(k, freqs[k], qs[k]);
        }
    }
    // Updated only after the loop, so that every band is compared with the old rate and redesigned
    // when the rate changes.
    mDesignRate = mRate;
    return 0;
}

void Plenivox_EQ_classic::DesignPeaking(int band, int freq, float q) {
    auto& c = mPeakCoef[band - 1];
    if (!band_valid(freq, q, mRate)) {
        // A zero c0 makes the gained factor h zero, so the band adds nothing whatever its table
        // gain. The zeroed frequency and Q make a later valid setting count as changed.
        c = {0, 0, 0};
        mFreq[band] = 0;
        mQ[band] = 0.0f;
        mHighPrecision[band] = 0;
        return;
    }
    const float omega = kTwoPi * static_cast<float>(freq) / static_cast<float>(mRate);
    // The product is formed in 64 bits so that a large frequency cannot overflow it. At 48000 Hz
    // the small-angle form serves bands below 6000 Hz.
    const bool small_angle = 8 * static_cast<int64_t>(freq) < mRate;
    const float beta = peaking_beta(omega, q, small_angle);
    // At 48000 Hz the limit falls between 217 Hz, which is precise, and 218 Hz, which is not.
    const bool precise = static_cast<float>(freq) / static_cast<float>(mRate) <= kHighPrecisionLimit;
    const float scale = precise ? 1073741824.0f : 16384.0f;
    // For beta = 0.4524 in Q14, c0 is about 0.0476 * 16384 = 780. Low bands push c2 towards 2,
    // close to the top of a signed word in either scale.
    c[0] = fixed_trunc((0.5f - beta) * scale);
    c[1] = fixed_trunc(-2.0f * beta * scale);
    c[2] = fixed_trunc((1.0f + 2.0f * beta) * std::cos(omega) * scale);
    mHighPrecision[band] = precise ? 1 : 0;
    mFreq[band] = freq;
    mQ[band] = q;
}

void Plenivox_EQ_classic::DesignShelf(int band, int freq, float q, int gain) {
    auto& c = mShelfCoef[band == kLowShelf ? 0 : 1];
    // The request is recorded even when it is invalid or flat, so repeating it skips the design.
    mFreq[band] = freq;
    mQ[band] = q;
    mShelfGain[band] = static_cast<int16_t>(gain);
    if (!band_valid(freq, q, mRate) || gain == 0) {
        // Only b0 is set, to 1.0 in Q13, so the section passes its input through; the normal form
        // is selected to match that scale.
        c = {kShelfUnityQ13, 0, 0, 0, 0};
        mHighPrecision[band] = 0;
        return;
    }
    // The tangent prewarps the corner frequency for the bilinear transform. v is the linear gain
    // of the boost or cut, about 1.995 for 6 dB.
    const double s = std::tan(M_PI * freq / mRate);
    const double w = s / q;
    const double v = std::pow(10.0, std::abs(gain) / 20.0);
    const double rv = std::sqrt(v);
    const double s2 = s * s;
    double b0, b1, b2, c1, c2;
    if (band == kLowShelf) {
        if (gain >= 0) {
            // At zero frequency the section's gain is 4 v s2 / (4 s2) = v, and at half the rate it
            // is 1. c1 and c2 carry flipped signs because the recursion adds them.
            const double d = 1.0 + w + s2;
            b0 = (1.0 + rv * w + v * s2) / d;
            b1 = 2.0 * (v * s2 - 1.0) / d;
            b2 = (1.0 - rv * w + v * s2) / d;
            c1 = -2.0 * (s2 - 1.0) / d;
            c2 = -(1.0 - w + s2) / d;
        } else {
            // The cut swaps the boost's numerator and denominator, so equal boost and cut are
            // exact inverses before rounding.
            const double d = 1.0 + rv * w + v * s2;
            b0 = (1.0 + w + s2) / d;
            b1 = 2.0 * (s2 - 1.0) / d;
            b2 = (1.0 - w + s2) / d;
            c1 = -2.0 * (v * s2 - 1.0) / d;
            c2 = -(1.0 - rv * w + v * s2) / d;
        }
    } else {
        if (gain >= 0) {
            // The high shelf mirrors the low one: gain 1 at zero frequency and v at half the rate.
            const double d = 1.0 + w + s2;
            b0 = (v + rv * w + s2) / d;
            b1 = 2.0 * (s2 - v) / d;
            b2 = (v - rv * w + s2) / d;
            c1 = -2.0 * (s2 - 1.0) / d;
            c2 = -(1.0 - w + s2) / d;
        } else {
            const double d = v + rv * w + s2;
            b0 = (1.0 + w + s2) / d;
            b1 = 2.0 * (s2 - 1.0) / d;
            b2 = (1.0 - w + s2) / d;
            c1 = -2.0 * (s2 - v) / d;
            c2 = -(v - rv * w + s2) / d;
        }
    }
    const bool precise = static_cast<float>(freq) / static_cast<float>(mRate) <= kHighPrecisionLimit;
    const double scale = precise ? 536870912.0 : 8192.0;
    const double words[5] = {b0, b1, b2, c1, c2};
    // Shelf words are rounded to the nearest integer before conversion, whereas the peaking words
    // are passed on unrounded.
    for (int i = 0; i < 5; ++i) c[i] = fixed_trunc(std::floor(0.5 + words[i] * scale));
    mHighPrecision[band] = precise ? 1 : 0;
}
