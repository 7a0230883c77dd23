#include "level/Tessalune_DRC.h"

#include "common/fixed_math.h"
#include "level/level_curve.h"

namespace {

// RMS unit: nine points per curve (dB in, dB out). Curve 1 serves most recording modes,
// curve 3 mode 2, curve 4 modes 6 and 7; curve 2 is kept for the tuning layout only.
constexpr int kRmsX1[] = {-90, -80, -60, -40, -30, -20, -15, -10, 3};
constexpr int kRmsY1[] = {-87, -77, -52, -32, -24, -14, -11, -9, -6};
constexpr int kRmsX2[] = {-90, -80, -60, -20, -15, -10, -5, -3, 0};
constexpr int kRmsY2[] = {-85, -75, -54, -14, -11, -8, -2, 0, 0};
constexpr int kRmsX3[] = {-90, -80, -60, -20, -15, -10, -9, -3, 0};
constexpr int kRmsY3[] = {-87, -77, -57, -17, -14, -7, -6, -3, -3};
constexpr int kRmsX4[] = {-90, -80, -60, -50, -40, -30, -20, -10, 3};
constexpr int kRmsY4[] = {-80, -68, -42, -34, -24, -17, -12, -8, -6};
const float kRmsAttackMs[] = {20, 20, 377};
const float kRmsReleaseMs[] = {200, 200, 537};

// Peak unit: four points per curve. Curve 1 (most recording modes) passes peaks unchanged up to
// its ceiling and holds them there. The ceiling sits 1 dB below full scale, as the ceilings of
// curves 3 and 4 do: a limiter that aims at full scale itself lands its limited peaks on the
// 24-bit clamp (and on the top code of a 16-bit host), where they cannot be told from clipping,
// and the last bit of rounding in the gain would tip them over it.
constexpr int kPeakCeilingDb = -1;
constexpr int kPeakX1[] = {-60, -40, kPeakCeilingDb, 0};
constexpr int kPeakY1[] = {-60, -40, kPeakCeilingDb, kPeakCeilingDb};
constexpr int kPeakX3[] = {-90, -12, -6, -3};
constexpr int kPeakY3[] = {-84, -6, -3, -1};
constexpr int kPeakX4[] = {-60, -40, -6, 0};
constexpr int kPeakY4[] = {-60, -40, -6, -1};
const float kPeakAttackMs[] = {0, 0, 0};
const float kPeakReleaseMs[] = {50, 50, 50};

constexpr int kLookAheadMs = 5;

bool Active(Tessalune_RecMode_T mode) {
    return mode == 1 || mode == 2 || mode == 5 || mode == 6 || mode == 7 || mode == 8;
}

}  // namespace

int Tessalune_DRC::LatencyFrames(int rate) {
    return 2 * tessalune::LookAheadFrames(tessalune::ClampRate(rate), kLookAheadMs);
}

Tessalune_DRC::Tessalune_DRC()
    : rms_(Tessalune_DRC_unit_Factory::Create()), peak_(Tessalune_DRC_unit_Factory::Create()) {
    if (Complete()) Init(48000);
}

void Tessalune_DRC::Init(int rate) {
    rms_->Init(1, rate, kRmsX1, kRmsY1, kRmsX2, kRmsY2, kRmsX3, kRmsY3, kRmsX4, kRmsY4, 9, kRmsAttackMs,
               kRmsReleaseMs, kLookAheadMs);
    peak_->Init(2, rate, kPeakX1, kPeakY1, kPeakX1, kPeakY1, kPeakX3, kPeakY3, kPeakX4, kPeakY4, 4,
                kPeakAttackMs, kPeakReleaseMs, kLookAheadMs);
    mode_ = 0;
}

void Tessalune_DRC::SetPar(Tessalune_RecMode_T mode) {
    mode_ = mode;
    rms_->SetPar(mode);
    peak_->SetPar(mode);
}

void Tessalune_DRC::Exe(StereoFrame* dst, const StereoFrame* src, int frames) {
    if (!Active(mode_)) {
        tessalune::CopyFrames(dst, src, frames);
        return;
    }
    rms_->Exe(dst, src, frames);
    peak_->Exe(dst, dst, frames);
    for (int n = 0; n < frames; ++n) {
        dst[n][0] = tessalune::Saturate24(dst[n][0]);
        dst[n][1] = tessalune::Saturate24(dst[n][1]);
    }
}

const char* Tessalune_DRC::GetVersion() { return "Tessalune_DRC ver. 2.08. Release: 2018.07.11"; }

TESSALUNE_DEFINE_FACTORY(Tessalune_DRC)
