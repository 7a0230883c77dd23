/*
 * Derives one gain per block from the recent peak level and a static curve, and applies it through
 * a look-ahead delay. Exe passes a block to PreDRC_amplify_predict, and both detector paths take
 * their gain from CurveGain; the peak path also holds back rises. CurveGain advances the level
 * history, so it must run once per block and in stream order.
 */
#include "level/Tessalune_PreDRC_unit.h"

#include <algorithm>

#include "common/fixed_math.h"

namespace {

// Peak histories start at -48.2 dB (2^15 on the sample scale 2^23 = full scale).
constexpr int64_t kHistoryStart = int64_t{1} << 15;
constexpr double kPeakScale = 1.0 / 8388608.0;

const float kConstructAttack[] = {5, 5, 200};
const float kConstructRelease[] = {10, 10, 200};

}  // namespace

// Null tables make an empty curve, so the gain stays at about unity until Init supplies one.
Tessalune_PreDRC_unit::Tessalune_PreDRC_unit() {
    Init(2, 48000, nullptr, nullptr, 0, kConstructAttack, kConstructRelease, 5);
}

void Tessalune_PreDRC_unit::Init_no_buf_reset(PreDRC_Mode_T mode, int rate, const int* x, const int* y,
                                              int count, const float* attack, const float* release) {
    mode_ = mode;
    rate_ = rate;
    clampedRate_ = tessalune::ClampRate(rate);
    curve_.Set(x, y, count);
    k_.Compute(attack, release, clampedRate_);
    setting_ = 0;
}

void Tessalune_PreDRC_unit::Init(PreDRC_Mode_T mode, int rate, const int* x, const int* y, int count,
                                 const float* attack, const float* release, int lookaheadMs) {
    // Must come first: it sets clampedRate_, from which the look-ahead length is computed.
    Init_no_buf_reset(mode, rate, x, y, count, attack, release);
    previousGain_ = tessalune::kGainOneQ22;
    lookAhead_.Reset(tessalune::LookAheadFrames(clampedRate_, lookaheadMs));
    history_.Reset(tessalune::HistoryLength(rate), kHistoryStart);
}

int32_t Tessalune_PreDRC_unit::CurveGain(const StereoFrame* src, int frames) {
    // The history returns its largest smoothed peak, so one loud block holds the gain down until
    // its entry is overwritten, about a second later with 256-frame blocks.
    const int64_t held = history_.Push(tessalune::PeakOf(src, frames), k_.release[2], k_.attack[2]);
    const double level = tessalune::LevelDb(static_cast<double>(held), kPeakScale, 20.0);
    // Curve output minus input is the gain in dB: a held level of -10 dB that the curve maps to
    // -15.5 gives -5.5 dB, a factor of about 0.53.
    return tessalune::GainQ22(curve_(static_cast<float>(level)) - level);
}

int32_t Tessalune_PreDRC_unit::GetGainForRMSPreDRC(const StereoFrame* src, int frames) {
    return CurveGain(src, frames);
}

// The limiter lets the gain fall at once but rise only one block late.
int32_t Tessalune_PreDRC_unit::GetGainForPeakPreDRC(const StereoFrame* src, int frames) {
    const int32_t gain = CurveGain(src, frames);
    const int32_t result = std::min(gain, previousGain_);
    // Stores the curve's gain, not the result, or the gain could never rise again. Gains of 1,
    // 0.5, 0.8 and 0.9 come out as 1, 0.5, 0.5 and 0.8.
    previousGain_ = gain;
    return result;
}

void Tessalune_PreDRC_unit::PreDRC_amplify_predict(StereoFrame* dst, const StereoFrame* src, int frames) {
    // An empty block must not push a silent level into the history.
    if (frames <= 0) return;
    const int32_t gain = mode_ == 2 ? GetGainForPeakPreDRC(src, frames) : GetGainForRMSPreDRC(src, frames);
    lookAhead_.Apply(dst, src, frames, gain);
}

void Tessalune_PreDRC_unit::Exe(StereoFrame* dst, const StereoFrame* src, int frames) {
    if (mode_ == 0) {
        tessalune::CopyFrames(dst, src, frames);
        return;
    }
    PreDRC_amplify_predict(dst, src, frames);
}

TESSALUNE_DEFINE_FACTORY(Tessalune_PreDRC_unit)
