/*
 * Computes one gain per block of stereo frames from a static dB curve and applies it through a
 * look-ahead delay. Exe hands a block to DRC_amplify_predict, which gets an RMS or a peak gain by
 * unit mode and passes it on to the delay line. Both gain paths go through SmoothGain and share
 * smoothedGain_, so the size and order of the blocks affect the result. Init puts the recording
 * mode back to 1, so SetPar belongs after it.
 */
#include "level/Tessalune_DRC_unit.h"

#include <algorithm>
#include <cstdlib>

#include "common/fixed_math.h"

namespace {


// Level histories start at -48.2 dB (2^30 on the power scale 2^46 = full scale).
constexpr int64_t kHistoryStart = int64_t{1} << 30;
constexpr double kPowerScale = 1.0 / 70368744177664.0;  // 2^-46
constexpr double kPeakScale = 1.0 / 8388608.0;          // 2^-23

// Long-term level (dB in) to the level it should be heard at; the difference is the make-up
// gain: 19 dB for quiet recordings, none from -10 dB up.
constexpr int kLongTermX[] = {-100, -90, -80, -70, -50, -30, -20, -10, 10};
// At -40 dB the line from (-50, -31) to (-30, -18) gives -24.5, a make-up gain of 15.5 dB.
constexpr int kLongTermY[] = {-81, -71, -61, -51, -31, -18, -14, -10, 10};

// Entries 0 and 1 smooth the gain and are picked by use; entry 2 smooths the long-term level.
const float kConstructAttack[] = {5, 5, 200};
const float kConstructRelease[] = {10, 10, 200};

// Other modes, 2 and 8 among them, get the third curve and no make-up gain.
bool LevelFollowing(Tessalune_RecMode_T mode) { return mode == 1 || mode == 5 || mode == 6 || mode == 7; }

}  // namespace

// With empty curves the gain stays at about unity, so the unit acts as a plain 5 ms delay until
// Init supplies tables.
Tessalune_DRC_unit::Tessalune_DRC_unit() {
    Init(2, 48000, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
         kConstructAttack, kConstructRelease, 5);
}

void Tessalune_DRC_unit::Init(DRC_Mode_T mode, int rate, const int* x1, const int* y1, const int* x2,
                              const int* y2, const int* x3, const int* y3, const int* x4, const int* y4,
                              int count, const float* attack, const float* release, int lookaheadMs) {
    mode_ = mode;
    clampedRate_ = tessalune::ClampRate(rate);
    curves_[0].Set(x1, y1, count);
    curves_[1].Set(x2, y2, count);
    curves_[2].Set(x3, y3, count);
    curves_[3].Set(x4, y4, count);
    k_.Compute(attack, release, clampedRate_);
    smoothedGain_ = tessalune::kGainOneQ22;
    lookAhead_.Reset(tessalune::LookAheadFrames(clampedRate_, lookaheadMs));
    history_.Reset(tessalune::HistoryLength(rate), kHistoryStart);
    recMode_ = 1;
}

// Gain rises with the release coefficient and falls with the attack one.
int32_t Tessalune_DRC_unit::SmoothGain(int32_t target, int use) {
    // The coefficient is the share of the old gain that remains: 0 jumps to the target, while 0.79
    // takes a gain of 0.5 to about 0.6 on its way to 1.
    const int32_t k = smoothedGain_ < target ? k_.release[use] : k_.attack[use];
    smoothedGain_ = static_cast<int32_t>(tessalune::SmoothToward(smoothedGain_, target, k));
    return smoothedGain_;
}

int32_t Tessalune_DRC_unit::GetGainForRMSDRC(const StereoFrame* src, int frames) {
    if (frames <= 0) return smoothedGain_;
    // Squares of int32 samples come close to 2^62, so a 64-bit sum could overflow within a few
    // frames.
    __int128 sum = 0;
    for (int n = 0; n < frames; ++n) {
        // The louder channel sets the level, and both channels then get the same gain, which keeps
        // the stereo balance.
        const int64_t m = std::max(tessalune::Abs32(src[n][0]), tessalune::Abs32(src[n][1]));
        sum += m * m;
    }
    const int64_t power = static_cast<int64_t>(sum / frames);

    const tessalune::CurveTable* curve = &curves_[2];
    int use = 1;
    double makeUp = 0.0;
    if (LevelFollowing(recMode_)) {
        curve = (recMode_ == 6 || recMode_ == 7) ? &curves_[3] : &curves_[0];
        use = 0;
        // Push returns the largest smoothed power still in the history, so after a loud passage
        // the make-up gain stays low until those entries are overwritten.
        const int64_t longTerm = history_.Push(power, k_.release[2], k_.attack[2]);
        const double k = tessalune::LevelDb(static_cast<double>(longTerm), kPowerScale, 10.0);
        makeUp = compute_value(kLongTermX, kLongTermY, 9, static_cast<float>(k)) - k;
    }
    const double in = power < 1 ? tessalune::kLevelFloorDb
                                : tessalune::LevelDb(static_cast<double>(power), kPowerScale, 10.0);
    // The cap keeps make-up gain from lifting a block past the curve's last output. With the first
    // RMS curve, a block at -15 dB and a long-term level of -30 dB give -11 + 12 = 1 dB, capped to
    // -6, so the gain is 9 dB.
    const double out = std::min<double>((*curve)(static_cast<float>(in)) + makeUp, curve->last());
    return SmoothGain(tessalune::GainQ22(out - in), use);
}

int32_t Tessalune_DRC_unit::GetGainForPeakDRC(const StereoFrame* src, int frames) {
    const double in = tessalune::LevelDb(tessalune::PeakOf(src, frames), kPeakScale, 20.0);
    int curve = 0;
    int use = 0;
    if (recMode_ == 2) {
        curve = 2;
        use = 1;
    } else if (recMode_ == 6 || recMode_ == 7) {
        curve = 3;
    }
    const int32_t previous = smoothedGain_;
    const int32_t gain = SmoothGain(tessalune::GainQ22(curves_[curve](static_cast<float>(in)) - in), use);
    // A fall counts at once but a rise one block late, because the delay line can still hold
    // frames of the louder block before.
    return std::min(gain, previous);
}

void Tessalune_DRC_unit::DRC_amplify_predict(StereoFrame* dst, const StereoFrame* src, int frames) {
    if (frames <= 0) return;
    if (mode_ == 2) {
        // A falling gain finishes its ramp within the look-ahead length, before the first frame of
        // this block leaves the delay line.
        lookAhead_.ApplyLimiting(dst, src, frames, GetGainForPeakDRC(src, frames));
    } else {
        lookAhead_.Apply(dst, src, frames, GetGainForRMSDRC(src, frames));
    }
}

void Tessalune_DRC_unit::Exe(StereoFrame* dst, const StereoFrame* src, int frames) {
    if (mode_ == 0) {
        tessalune::CopyFrames(dst, src, frames);
        return;
    }
    DRC_amplify_predict(dst, src, frames);
}

TESSALUNE_DEFINE_FACTORY(Tessalune_DRC_unit)
