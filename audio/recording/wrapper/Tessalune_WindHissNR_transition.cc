// Smooth transition of the wind and hiss stage. The processed signal lags by one hop, so the
// dry signal runs through a delay line of one hop; switching on warms the transform up for one
// hop and then fades from dry to processed over 2048 frames, switching off refills the delay
// line for one hop and fades back.
#include <algorithm>

#include "wrapper/Tessalune_WindHissNR.h"

namespace {

enum TransitionState {
    kDry = 0,        // delayed dry signal, transform idle
    kWarmUp = 1,     // transform runs, output still dry
    kFadeIn = 2,     // dry to processed
    kProcessed = 3,  // processed only
    kRefill = 4,     // processed, delay line refilling
    kFadeOut = 5,    // processed to dry
};

constexpr int kFadeFrames = 2048;
constexpr int kFadeShift = 11;  // 2^11 = kFadeFrames

}  // namespace

void Tessalune_WindHissNR::SmoothTransition_Init() {
    transState_ = kDry;
    transCounter_ = 0;
    transOn_ = false;
    for (auto& f : delay_) f[0] = f[1] = 0;
    delayPos_ = 0;
}

void Tessalune_WindHissNR::SmoothTransition_SetPar(bool on) {
    if (on == transOn_) return;
    transOn_ = on;
    transState_ = on ? kWarmUp : kRefill;
    transCounter_ = hop_;
}

void Tessalune_WindHissNR::SmoothTransition_Exe(StereoFrame* out, const StereoFrame* in, int n) {
    // The transform always works on a whole hop; a shorter last piece is padded with silence.
    StereoFrame padded[kMaxHop];
    const StereoFrame* hopIn = in;
    if (n < hop_) {
        std::copy_n(&in[0][0], 2 * n, &padded[0][0]);
        std::fill(&padded[0][0] + 2 * n, &padded[0][0] + 2 * hop_, 0);
        hopIn = padded;
    }
    if (transState_ != kDry) Convert2Spectrum_Exe(scratch_.data(), hopIn);

    const bool writeDelay = transState_ != kProcessed;
    for (int i = 0; i < n; ++i) {
        StereoFrame dry = {delay_[delayPos_][0], delay_[delayPos_][1]};
        if (writeDelay) {
            delay_[delayPos_][0] = in[i][0];
            delay_[delayPos_][1] = in[i][1];
            delayPos_ = (delayPos_ + 1) % hop_;
        }
        const StereoFrame& wet = scratch_[i];
        const int64_t c = std::max(transCounter_ - i, 0);
        for (int ch = 0; ch < 2; ++ch) {
            int64_t v;
            switch (transState_) {
                case kDry:
                case kWarmUp:
                    v = dry[ch];
                    break;
                case kFadeIn:
                    v = wet[ch] + (((static_cast<int64_t>(dry[ch]) - wet[ch]) * c) >> kFadeShift);
                    break;
                case kFadeOut:
                    v = dry[ch] + (((static_cast<int64_t>(wet[ch]) - dry[ch]) * c) >> kFadeShift);
                    break;
                default:
                    v = wet[ch];
                    break;
            }
            out[i][ch] = static_cast<int32_t>(v);
        }
    }
}

void Tessalune_WindHissNR::SmoothTransition_SwitchState(int n) {
    const int before = transCounter_;
    transCounter_ = std::max(transCounter_ - n, 0);
    if (before <= 0 || transCounter_ != 0) return;
    switch (transState_) {
        case kWarmUp:
            transState_ = kFadeIn;
            transCounter_ = kFadeFrames;
            wind_.Init(N_, rate_);  // the suppression starts from a clean state with every fade-in
            break;
        case kFadeIn:
            transState_ = kProcessed;
            break;
        case kRefill:
            transState_ = kFadeOut;
            transCounter_ = kFadeFrames;
            break;
        case kFadeOut:
            transState_ = kDry;
            break;
        default:
            break;
    }
}
