/*
 * Scales each channel by a gain chosen by microphone location, then limits the result. Init sets
 * neutral values and mode 0, in which Exe copies its input; SetPar then picks the gain table and
 * the limiter curve, and SetMicLocation picks the row. Exe applies the gain first, so the limiter
 * reacts to the amplified level. The limiter's delay and level history live in the unit and
 * survive SetPar, but not Init.
 */
#include "level/Tessalune_PreDRC.h"

#include <cmath>

#include "common/fixed_math.h"
#include "level/level_curve.h"

namespace {

constexpr int32_t kGainOneQ15 = 32768;
// Limiter curve (dB in, dB out): a sensitive microphone (type other than 0) is limited later
// and harder.
constexpr int kCurveX[] = {-90, -35, -20, 0};
// Unity up to -35 dB, then a growing cut: -10 dB in gives -15.5 dB out.
constexpr int kCurveYType0[] = {-90, -35, -25, -6};
// Lifts levels up to -35 dB by 10 dB and cuts by at most 1 dB above -20: -10 dB in gives -10.5 dB
// out.
constexpr int kCurveYOther[] = {-80, -25, -20, -1};
const float kAttackMs[] = {2, 30, 377};
const float kReleaseMs[] = {5, 500, 537};
constexpr int kLookAheadMs = 1;
constexpr int kPeakDetector = 2;

// Mode 3 gets the input gain without the limiter; modes 0 and 4 have already returned from Exe.
bool LimiterMode(Tessalune_RecMode_T mode) {
    return mode == 1 || mode == 2 || mode == 5 || mode == 6 || mode == 7 || mode == 8;
}

// Location 2 is limited, and so is a location outside the gain table. Skipping the limiter also
// skips its look-ahead delay.
bool LimiterLocation(Tessalune_MicLocation_T location) { return location != 1 && !(location >= 3 && location <= 7); }

}  // namespace

// 1 ms is 48 frames at 48000 and 44 at 44100.
int Tessalune_PreDRC::LatencyFrames(int rate) {
    return tessalune::LookAheadFrames(tessalune::ClampRate(rate), kLookAheadMs);
}

Tessalune_PreDRC::Tessalune_PreDRC() : unit_(Tessalune_PreDRC_unit_Factory::Create()) {
    if (Complete()) Init(48000);
}

void Tessalune_PreDRC::Init(int rate) {
    // Kept because SetPar computes the smoothing coefficients anew without being given a rate.
    rate_ = rate;
    curveX_ = kCurveX;
    curveY_ = kCurveYType0;
    unit_->Init(kPeakDetector, rate, curveX_, curveY_, 4, kAttackMs, kReleaseMs, kLookAheadMs);
    mode_ = 0;
    micType_ = 0;
    location_ = 0;
    for (auto& pair : gains_) pair = {kGainOneQ15, kGainOneQ15};
}

void Tessalune_PreDRC::SetPar(Tessalune_RecMode_T mode, Tessalune_MicType_T micType, const AddGain_T* gains1,
                              const AddGain_T* gains2, const AddGain_T* gains3) {
    mode_ = mode;
    micType_ = micType;
    const AddGain_T* chosen = mode == 2 ? gains3 : (mode == 5 ? gains2 : gains1);
    // A null table leaves the gains of the previous call in force.
    if (chosen) {
        for (int i = 0; i < kLocations; ++i) {
            // dB to Q15: 0 dB gives exactly 32768, which ApplyInputGain recognises as unity, and 6
            // dB gives 65380.
            gains_[i][0] = tessalune::TruncToInt32(std::pow(10.0, chosen[i].left / 20.0) * kGainOneQ15);
            gains_[i][1] = tessalune::TruncToInt32(std::pow(10.0, chosen[i].right / 20.0) * kGainOneQ15);
        }
    }
    curveY_ = micType == 0 ? kCurveYType0 : kCurveYOther;
    // Keeps the delayed frames, the level history and the previous gain, so a change of mode
    // during a stream leaves no gap in the sound.
    unit_->Init_no_buf_reset(kPeakDetector, rate_, curveX_, curveY_, 4, kAttackMs, kReleaseMs);
}

// Locations outside the table have no gain pair and pass unchanged.
void Tessalune_PreDRC::ApplyInputGain(StereoFrame* dst, const StereoFrame* src, int frames) const {
    // SetMicLocation stores its value unchecked, so the index is tested here.
    if (location_ < 0 || location_ >= kLocations) {
        tessalune::CopyFrames(dst, src, frames);
        return;
    }
    const auto& gain = gains_[location_];
    if (gain[0] == kGainOneQ15 && gain[1] == kGainOneQ15) {
        tessalune::CopyFrames(dst, src, frames);
        return;
    }
    for (int n = 0; n < frames; ++n) {
        dst[n][0] = tessalune::MulShiftRound(src[n][0], gain[0], 15);
        dst[n][1] = tessalune::MulShiftRound(src[n][1], gain[1], 15);
    }
}

void Tessalune_PreDRC::Exe(StereoFrame* dst, const StereoFrame* src, int frames) {
    if (mode_ == 0 || mode_ == 4) {
        tessalune::CopyFrames(dst, src, frames);
        return;
    }
    ApplyInputGain(dst, src, frames);
    // The limiter works in place on the frames that already carry the input gain.
    if (LimiterLocation(location_) && LimiterMode(mode_)) unit_->Exe(dst, dst, frames);
}

const char* Tessalune_PreDRC::GetVersion() { return "Tessalune_PreDRC ver. 1.08. Release: 2018.08.02"; }

TESSALUNE_DEFINE_FACTORY(Tessalune_PreDRC)
