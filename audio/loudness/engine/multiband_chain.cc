/*
 * Sets up a chain of fixed-point audio blocks and runs interleaved samples through it in short
 * chunks. The channel count has to be set before SetPar_COM, which passes it to the blocks, and
 * SetPar_COM has to come before SendDrc, which uses the curve type, knee and modes stored there.
 * Common, high-pass and AMF settings are kept as members so that Rebuild can replay them into new
 * blocks. Each chunk is processed in one shared work buffer and reaches the output only in the
 * last step.
 */
#include "engine/multiband_chain.h"

#include <algorithm>
#include <cstring>

#include "common/chunks.h"
#include "common/fixed_point.h"
#include "eqdrc/Plenivox_FastXdBScaler.h"
#include "filter/Filter.h"
#include "multiband/FFT_MB.h"
#include "multiband/curve_points.h"

namespace plenivox {
namespace {

// The blocks are initialised and the AMF coefficients computed for this rate; no setter takes
// another one.
constexpr int kRate = 48000;
constexpr int kInputShift = 8;  // 24-bit samples: detector full scale 2^23

}  // namespace

// The scaler is made here and not in CreateBlocks, so a rebuild keeps the same scaler.
MultibandChain::MultibandChain(int preDrcMode) : mPlacedMode(preDrcMode) {
    CreateBlocks();
    mScaler.reset(Plenivox_FastXdBScaler_Factory::Create());
}

void MultibandChain::CreateBlocks() {
    mMb.reset(Plenivox_FFT_MB_Factory::Create());
    for (auto& f : mAmfFilters) f.reset(Filter_Factory::Create());
    std::memset(mAmfCoeffs, 0, sizeof(mAmfCoeffs));
    mPreDrc.reset(Plenivox_DRC_classic_Factory::Create());
}

void MultibandChain::ReleaseBlocks() {
    for (auto& f : mAmfFilters) f.reset();
    mMb.reset();
    mPreDrc.reset();
}

void MultibandChain::SetPar_COM(int enable, int, int placement, int knee, int mbMode) {
    mEnable = (enable == 0 || enable == 1) ? enable : 0;
    mCurveType = 2;
    mPlacement = placement;
    mKnee = knee;
    mMbMode = mbMode;
    // Which pre-DRC runs: the multiband engine's (0), the engine's own (1), both (2), none.
    const int p = mPlacedMode;
    switch (placement) {
        case 0: mPreDrcMode = 0, mMbPreDrcMode = p; break;
        case 1: mPreDrcMode = p, mMbPreDrcMode = 0; break;
        case 2: mPreDrcMode = p, mMbPreDrcMode = p; break;
        default: mPreDrcMode = 0, mMbPreDrcMode = 0; break;
    }
    ApplyCommon();
}

// Dereferences both blocks, which is why Rebuild tests Complete() before calling it.
void MultibandChain::ApplyCommon() {
    mMb->Init(kRate, mChannels, kInputShift);
    mMb->SetPar_PreDRC_Mode(mMbPreDrcMode);
    mPreDrc->Init(kRate, mChannels, kInputShift, 0);
    mPreDrc->SetMode(mPreDrcMode);
}

void MultibandChain::SetPar_PreDRC(int, int boost, int knee) {
    const float g = static_cast<float>(std::min(boost, 15));
    const bool kneeValid = knee >= 1 && knee <= 6;
    const float t1 = kneeValid ? static_cast<float>(knee + 6) : 6.f;
    const float t2 = kneeValid ? static_cast<float>(knee + 9) : 9.f;
    // With boost 6 and knee 3 the points are (-96, -93), (-20, -14), (-15, -9), (9, 9) and (12,
    // 12): the full 6 dB at -20 and -15, half of it at -96, none from 9 upwards. A knee outside
    // 1..6 puts the last two points at 6 and 9.
    mPreDrcCurve =
            MakeCurve({{-96.f, g / 2 - 96}, {-20.f, g - 20}, {-15.f, g - 15}, {t1, t1}, {t2, t2}});
    mPreDrc->SetPar(&mPreDrcCurve, 100, 500);
}

void MultibandChain::SetPar_HPF(int enable, int cutoff, int delay) {
    mHpf[0] = enable, mHpf[1] = cutoff, mHpf[2] = delay;
    mMb->SetPar_HPF(enable, cutoff, 8, delay);
}

// Section i takes its three design values from fields 3i to 3i+2 and its type from field 24+i, so
// section 7 uses 21, 22, 23 and 31. Field 32 switches the whole AMF on.
void MultibandChain::SetPar_AMF(const PVParamStruct_A* a, int count) {
    mAmf = *a;
    mAmfCount = std::clamp(count, 0, kAmfSections);
    // Clearing first leaves a zero leading coefficient in sections beyond the count, or in all of
    // them when the AMF is off, and AMF_Exe skips those.
    std::memset(mAmfCoeffs, 0, sizeof(mAmfCoeffs));
    if (mAmf[32] != 1) return;
    for (int i = 0; i < mAmfCount; ++i) {
        mAmfFilters[i]->BQcoeff_compute(mAmfCoeffs[i], mAmf[3 * i], mAmf[3 * i + 1],
                                        mAmf[3 * i + 2], kRate,
                                        static_cast<FilterType_T>(mAmf[24 + i]));
    }
}

void MultibandChain::SendDrc(const MbdrcValues& v) {
    // Working copies, because v is const and SetPar_MBDRC is handed raw pointers to the arrays.
    auto g = v.gain, l = v.limit, a = v.attack, r = v.release;
    mMb->SetPar_MBDRC(v.enable, g.data(), l.data(), a.data(), r.data(), MbdrcValues::kBands,
                      mCurveType, mMbMode);
    mMb->SetPar_OBDRC(v.obdrcMode, v.obdrcGain, v.obdrcLevel, v.obdrcAttack, v.obdrcRelease,
                      mMbPreDrcMode, v.preDrcBoost, v.limiterLevel);
    SetPar_PreDRC(0, v.preDrcBoost, mKnee);
}

void MultibandChain::ConfigureOutputDrc(int keep) {
    mMb->Configure_OBDRC(keep, 0);
}

void MultibandChain::Rebuild() {
    // The old blocks go before the new ones are made, so the two sets never occupy memory
    // together.
    ReleaseBlocks();
    CreateBlocks();
    if (!Complete()) return;
    ApplyCommon();
    mMb->SetPar_HPF(mHpf[0], mHpf[1], 8, mHpf[2]);
    const PVParamStruct_A amf = mAmf;
    SetPar_AMF(&amf, mAmfCount == 0 ? kAmfSections : mAmfCount);
}

int MultibandChain::Exe(int* out, const int* in, int frames) {
    // The chunk position counts frames, so it is scaled by the channel count: in stereo, frame 256
    // starts at word 512.
    return ForEachChunk(frames, kChunkFrames, [&](int done, int n) {
        Exe_Frame(out + done * mChannels, in + done * mChannels, n);
    });
}

void MultibandChain::AMF_Exe(int* data, int frames, int channels) {
    // A section whose first coefficient is 0 (AMF off, or an unknown filter type) is skipped.
    Filter* filters[kAmfSections];
    int* coeffs[kAmfSections];
    int count = 0;
    for (int i = 0; i < kAmfSections; ++i) {
        if (mAmfCoeffs[i][0] == 0) continue;
        // Active sections are packed to the front in their order: with only sections 0 and 3 on,
        // they fill slots 0 and 1 and count is 2.
        filters[count] = mAmfFilters[i].get();
        coeffs[count++] = mAmfCoeffs[i];
    }
    Filter::IIRExe_chain(filters, coeffs, count, data, frames, channels);
}

void MultibandChain::Exe_Frame(int* out, const int* in, int frames) {
    const int samples = frames * mChannels;
    if (!Complete()) {  // a rebuild that ran out of memory: the frame passes unchanged
        std::copy(in, in + samples, out);
        return;
    }
    // Working on a copy lets out and in be the same buffer. mWork holds 512 words, enough for 256
    // frames of at most two channels.
    std::copy(in, in + samples, mWork);
    mPreDrc->Exe(mWork, mWork, frames);
    AMF_Exe(mWork, frames, mChannels);
    mMb->Exe_Buffered(mWork, mWork, frames);
    mScaler->Exe(mWork, mWork, frames, 1);
    saturate24_block(out, mWork, samples);
}

}  // namespace plenivox
