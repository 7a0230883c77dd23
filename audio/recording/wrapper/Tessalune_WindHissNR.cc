/*
 * Runs wind and hiss reduction over stereo audio in blocks of at most half an FFT length. Init
 * derives the sizes from the rate and resets the stages; Exe then copies input to output and, if
 * running() allows, works on that copy block by block. For each block the detector's result goes
 * to the wind stage, and the processing state of both stages sets the target of the smooth
 * transition.
 */
#include "wrapper/Tessalune_WindHissNR.h"

#include "common/fixed_math.h"
#include "wrapper/kbd_window.h"

namespace {

// FFT order by rate index (8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, other).
constexpr int kOrderByRate[9] = {7, 7, 7, 8, 8, 8, 9, 9, 9};

int RateIndex(int rate) {
    switch (rate) {
        case 8000:
            return 0;
        case 11025:
            return 1;
        case 12000:
            return 2;
        case 16000:
            return 3;
        case 22050:
            return 4;
        case 24000:
            return 5;
        case 32000:
            return 6;
        case 44100:
            return 7;
        default:
            return 8;
    }
}

// Only the full-band rates carry wind and hiss work.
bool RunsAtRate(int rate) { return rate == 44100 || rate == 48000; }

}  // namespace

// 48000 gives order 9, so 512 / 2 = 256 frames; 16000 gives 0, because Exe only copies at that
// rate.
int Tessalune_WindHissNR::LatencyFrames(int rate) {
    return RunsAtRate(rate) ? (1 << kOrderByRate[RateIndex(rate)]) / 2 : 0;
}

// Init sets both modes to 1, so they are cleared after it, and the object passes audio through
// until wnrMode_ changes.
Tessalune_WindHissNR::Tessalune_WindHissNR() {
    Init(48000, 1);
    wnrMode_ = 0;
    hissMode_ = 0;
}

// The order matters: the rate gives the order, the order gives N_ and hop_, and the window,
// buffers and stages depend on those.
void Tessalune_WindHissNR::Init_Frame(int rate) {
    rate_ = rate;
    rateIndex_ = RateIndex(rate);
    order_ = kOrderByRate[rateIndex_];
    N_ = 1 << order_;
    hop_ = N_ / 2;
    const auto& full = tessalune::KbdHalfWindow();
    const int step = kMaxN / N_;
    for (int k = 0; k < hop_; ++k) window_[k] = full[k * step];
    UseFftOrder(order_);
    for (auto* b : {&bufA_, &bufB_}) {
        for (auto& ch : *b) ch.fill(0);
    }
    cur_ = &bufA_;
    prev_ = &bufB_;
    wind_.Init(N_, rate_);
    detector_.Init(rateIndex_, N_);
    SmoothTransition_Init();
    hiss_.Init(N_, rate_);
}

// The buffer flag is ignored. Modes set earlier are overwritten with 1.
void Tessalune_WindHissNR::Init(int rate, Tessalune_WindHissNR_Buf_Flag_T) {
    Init_Frame(rate);
    windStatus_ = 0;
    windFlag_ = 0;
    useMic_ = 0;
    wnrMode_ = 1;
    hissMode_ = 1;
}

void Tessalune_WindHissNR::WNRMicMod(Tessalune_MicLocation_T location) {
    wind_.SetMicMod(location);
}

void Tessalune_WindHissNR::HISSMod(Tessalune_RecMode_T mode) {
    hissMode_ = static_cast<int16_t>(mode);
    hiss_.SetHISSMod(mode);
}

void Tessalune_WindHissNR::HISSMicMod(Tessalune_MicLocation_T location) {
    hiss_.SetMicMod(location);
}

int Tessalune_WindHissNR::SetPar_HissNR_param(int* p, int index, int count) {
    return hiss_.SetPar(p, index, count);
}

const char* Tessalune_WindHissNR::Get_Version_WindNR() {
    return wind_.Get_Version();
}
const char* Tessalune_WindHissNR::Get_Version_HissNR() {
    return hiss_.Get_Version();
}

bool Tessalune_WindHissNR::running() const {
    // Modes 0 and 4 switch the stage off.
    return RunsAtRate(rate_) && (wnrMode_ & ~4) != 0;
}

void Tessalune_WindHissNR::Exe(StereoFrame* dst, const StereoFrame* src, int frames) {
    tessalune::CopyFrames(dst, src, frames);
    if (!running()) return;
    // The last block may be short: 600 frames with a hop of 256 run as 256, 256 and 88.
    for (int at = 0; at < frames; at += hop_) {
        const int n = frames - at < hop_ ? frames - at : hop_;
        Exe_Frame(dst + at, dst + at, n);
    }
}

// useMic_ 1 or 2 selects mono detection with index 0 or 1; other values use both channels. SetPar
// comes before the state query, so the target follows this block's detection.
void Tessalune_WindHissNR::Exe_Frame(StereoFrame* dst, const StereoFrame* src, int n) {
    const int wind = (useMic_ == 1 || useMic_ == 2) ? detector_.ExeMono(src, n, useMic_ == 2 ? 1 : 0)
                                                    : detector_.ExeStereo(src, n);
    windStatus_ = wind;
    wind_.SetPar(wind, useMic_);
    windFlag_ = wind != 0;
    // The hiss stage always reports that it is processing, so the transition target is on.
    const bool target = wind_.GetPar_NowProcessing() != 0 || hiss_.GetPar_NowProcessing() != 0;
    SmoothTransition_SetPar(target);
    SmoothTransition_Exe(dst, src, n);
    SmoothTransition_SwitchState(n);
}

TESSALUNE_DEFINE_FACTORY(Tessalune_WindHissNR)
