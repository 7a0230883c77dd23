/*
 * Turns a cutoff and a dB gain into filter coefficients and a fixed-point mix gain, then uses them
 * to rebuild the bass of a stereo stream from its mono sum. SetPar prepares the values, Exe cuts a
 * call into pieces, and Exe_Frame32 filters each piece in scratch arrays held by the object. Those
 * arrays and the filters are shared by all calls, so calls on one object must not overlap. Until
 * SetPar enables the block, audio passes through unchanged.
 */
#include "channels/Plenivox_LBM.h"

#include <android/log.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/fixed_point.h"
#include "factory_owner.h"

using namespace plenivox;

namespace {

constexpr char kTag[] = "Plenivox:Plenivox_LBM";
constexpr int kMaxGainDb = 20;

#define LOGI(...) __android_log_print(ANDROID_LOG_INFO, kTag, __VA_ARGS__)

}  // namespace

Plenivox_LBM::Plenivox_LBM() {
    LOGI("LBM()");
    for (int i = 0; i < 2; ++i) {
        mLowPass[i].reset(Filter_Factory::Create());
        mHighPass[i].reset(Filter_Factory::Create());
    }
    if (Complete()) Init(0);
}

Plenivox_LBM::~Plenivox_LBM() {
    LOGI("~LBM()");
}

// Stores the rate and the depth; the enable flag, gain, coefficients and filters keep what they
// had.
int Plenivox_LBM::Init(int bitdepth) {
    LOGI("Init() bitdepth : %d", bitdepth);
    mRate = kRate;
    mBitDepth = bitdepth;
    return 0;
}

int Plenivox_LBM::SetPar(int enable, int cutoffHz, int gain_dB) {
    mEnable = enable;
    const int g = std::clamp(gain_dB, -kMaxGainDb, kMaxGainDb);
    // Adding 0.5 before the cast rounds to nearest, as the value is positive. 0 dB gives 32768,
    // -20 dB gives 3277 and 20 dB gives 327680, which needs more than 16 bits.
    mGain = static_cast<int32_t>(0.5 + std::pow(10.0, g / 20.0) * 32768.0);
    mLowPass[0]->GetLPFcoeffs_2nd(mLowPassCoeffs, cutoffHz, kRate);
    mHighPass[0]->GetHPFcoeffs_2nd(mHighPassCoeffs, cutoffHz, kRate);
    return 0;
}

int Plenivox_LBM::Exe(void* out, const void* in, int frames) {
    auto* dst = static_cast<int(*)[2]>(out);
    const auto* src = static_cast<const int(*)[2]>(in);
    for (int done = 0; done < frames;) {
        const int n = std::min(kMaxFrames, frames - done);
        Exe_Frame32(dst + done, src + done, n);
        done += n;
    }
    return std::max(frames, 0);
}

void Plenivox_LBM::Exe_Frame32(int (*out)[2], const int (*in)[2], int frames) {
    const int n = std::min(frames, kMaxFrames);
    if (n <= 0) return;
    // Any value but 1 bypasses. The filters don't run meanwhile, and memmove allows the two
    // buffers to overlap.
    if (mEnable != 1) {
        if (out != in) std::memmove(out, in, sizeof(int) * 2 * n);
        return;
    }
    // Work on copies, so that out may be the same buffer as in.
    std::memcpy(mStereo, in, sizeof(int) * 2 * n);
    for (int i = 0; i < n; ++i) mMono[i] = wrap_add(in[i][0], in[i][1]);
    // Both stages of a chain share one coefficient set but use separate filter objects. The chains
    // differ in their last argument: two interleaved channels for the high band, one for the mono
    // sum.
    int* highPass[2] = {mHighPassCoeffs[0], mHighPassCoeffs[0]};
    int* lowPass[2] = {mLowPassCoeffs[0], mLowPassCoeffs[0]};
    Filter* const highPassFilters[2] = {mHighPass[0].get(), mHighPass[1].get()};
    Filter* const lowPassFilters[2] = {mLowPass[0].get(), mLowPass[1].get()};
    Filter::IIRExe_chain(highPassFilters, highPass, 2, &mStereo[0][0], n, 2);
    Filter::IIRExe_chain(lowPassFilters, lowPass, 2, mMono, n, 1);
    for (int i = 0; i < n; ++i) {
        const int32_t low = wrap32(plenivox::mul_shift_round(mGain, mMono[i], 15));
        // The sum is formed in 64 bits, so it can't wrap before it is limited to 24 bits.
        out[i][0] = saturate24(int64_t{mStereo[i][0]} + low);
        out[i][1] = saturate24(int64_t{mStereo[i][1]} + low);
    }
}

Plenivox_LBM_IF* Plenivox_LBM_Factory::Create() {
    LOGI("LBM_Factory::Create()");
    return audio_blocks::MakeBlock<Plenivox_LBM>();
}

void Plenivox_LBM_Factory::Destroy(Plenivox_LBM_IF* lbm) {
    LOGI("LBM_Factory::Destroy()");
    delete lbm;
}
