#include "wind/Tessalune_WindNR.h"

#include <algorithm>

#include "wind/wind_math.h"

namespace {

constexpr char kVersion[] = "Tessalune_WindNR ver. 1.29. (2018.07.04)";

// Wind values: above kWindWeak counts towards the middle level, above kWindStrong towards the top.
constexpr int kWindWeak = 1200;
constexpr int kWindStrong = 3000;
constexpr int kLevelStep = 32768;        // one level: the full fade of one band
constexpr int32_t kLevelFollow = 32735;  // per-hop factor: a time constant of about 1000 hops

// Shelf gains (Q15) at the start and the end of each band's fade: {g1 start, g2 start, g1 end, g2 end}.
struct ShelfGains {
    int32_t g1Start, g2Start, g1End, g2End;
};
constexpr ShelfGains kShelf3 = {32767, 32767, 8231, 16423};
constexpr ShelfGains kShelf7 = {8231, 16423, 5827, 13818};
constexpr ShelfGains kShelf11 = {5827, 13818, 4125, 23197};

}  // namespace

using tessalune::wind::MulQ15;

Tessalune_WindNR::Tessalune_WindNR() {
    micLocation_ = 0;
    Init(512, 48000);
}

const char* Tessalune_WindNR::Get_Version() {
    return kVersion;
}

int Tessalune_WindNR::Init(int N, int rate) {
    // The spectra hold at most 257 bins; larger frames do not occur and are kept to that size.
    N_ = (N >= 2 && N <= 2 * (kMaxBins - 1)) ? N : 2 * (kMaxBins - 1);
    rate_ = rate > 0 ? rate : 48000;
    H_ = static_cast<int>(static_cast<float>(rate_) / static_cast<float>(N_ / 2));
    K_ = static_cast<int>(static_cast<int64_t>(N_) * 4000 / rate_);
    if (K_ > Bins()) K_ = Bins();
    level_ = target_ = fade_ = 0;
    band_ = 3;
    c1_ = c2_ = 0;
    wind_ = prevWind_ = 0;
    useMic_ = 0;
    powL_.fill(0);
    powR_.fill(0);
    crossRe_.fill(0);
    crossIm_.fill(0);
    prevPhase_.fill(0);
    spread_ = 0;
    ring_.fill(0);
    ringSum_ = 0;
    ringCount_ = 0;
    ringPos_ = 0;
    spreadLow_ = 2457;
    spreadHigh_ = 5734;
    allowanceMax_ = 1126;
    for (PhaseState* p : {&phaseL_, &phaseR_}) {
        p->out.fill(ComplexInt{0, 0});
        p->u1re.fill(16384);
        p->u2re.fill(16384);
        p->u1im.fill(0);
        p->u2im.fill(0);
    }
    SetPar(0, 0);
    Init_mono();
    return 0;
}

int Tessalune_WindNR::SetPar(int windValue, Tessalune_UseMic_Info_T useMic) {
    if (windValue <= kWindWeak) {
        c1_ = c2_ = 0;
    } else if (windValue <= kWindStrong) {
        if (c1_ < H_) ++c1_;
        if (prevWind_ > kWindStrong) c2_ = 0;
    } else {
        if (c1_ < H_) ++c1_;
        if (c2_ < H_) ++c2_;
    }
    if (c2_ >= H_) {
        target_ = 3 * kLevelStep;
    } else if (c1_ >= H_) {
        target_ = 2 * kLevelStep;
    } else if (windValue > 0) {
        target_ = kLevelStep;
    } else {
        target_ = 0;
    }
    prevWind_ = wind_ = windValue;
    useMic_ = useMic;
    return 0;
}

int Tessalune_WindNR::SetMicMod(Tessalune_MicLocation_T location) {
    micLocation_ = static_cast<int16_t>(location);
    return 0;
}

void Tessalune_WindNR::SmoothTransition_Level_Control() {
    // The distance to the target shrinks by 32735/32768 per hop, truncated towards the target
    // so that the level reaches it from either side.
    const int64_t distance =
        (static_cast<int64_t>(target_ > level_ ? target_ - level_ : level_ - target_) * kLevelFollow) >> 15;
    level_ = target_ > level_ ? target_ - static_cast<int>(distance) : target_ + static_cast<int>(distance);
    if (level_ > 0) {
        fade_ = level_ - kLevelStep * ((level_ - 1) / kLevelStep);
        band_ = (level_ > 2 * kLevelStep) ? 11 : (level_ > kLevelStep ? 7 : 3);
    } else {
        fade_ = 0;
        band_ = 3;
    }
}

int Tessalune_WindNR::Exe(ComplexInt* left, ComplexInt* right) {
    SmoothTransition_Level_Control();
    if (micLocation_ != 0 || fade_ == 0) return 0;
    if (useMic_ == 1) {
        Exe_mono(left);
    } else if (useMic_ == 2) {
        Exe_mono(right);
    } else {
        Exe_stereo(left, right);
    }
    return 0;
}

void Tessalune_WindNR::LowBandShelf(ComplexInt* spectrum) const {
    const ShelfGains& s = band_ == 11 ? kShelf11 : (band_ == 7 ? kShelf7 : kShelf3);
    const int32_t e = fade_;
    const int32_t g1 = static_cast<int32_t>(
        (static_cast<int64_t>(s.g1End) * e + static_cast<int64_t>(s.g1Start) * (32768 - e)) >> 15);
    const int32_t g2 = static_cast<int32_t>(
        (static_cast<int64_t>(s.g2End) * e + static_cast<int64_t>(s.g2Start) * (32768 - e)) >> 15);
    const int32_t g3 = (3 * g1 + g2) / 4;
    const int32_t gMid = (g1 + g2) / 2;
    // Gain per bin up to the band's last bin: the cut is deepest at DC and eases towards the band edge.
    int32_t gains[12];
    int last = band_;
    if (band_ == 3) {
        const int32_t g[4] = {g1, g1, g1, g2};
        std::copy(g, g + 4, gains);
    } else if (band_ == 7) {
        const int32_t g[8] = {g1, g1, g3, g3, g3, gMid, gMid, g2};
        std::copy(g, g + 8, gains);
    } else {
        const int32_t g[12] = {g1, g1, g1, g1, g1, g1, g3, g3, g3, gMid, gMid, g2};
        std::copy(g, g + 12, gains);
    }
    for (int k = 0; k <= last; ++k) {
        spectrum[k].re = MulQ15(spectrum[k].re, gains[k]);
        spectrum[k].im = MulQ15(spectrum[k].im, gains[k]);
    }
}

TESSALUNE_DEFINE_FACTORY(Tessalune_WindNR)
