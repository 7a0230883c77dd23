// Low-frequency mono: each channel high-passed, the sum of both channels low-passed, and the
// scaled low band added back to both channels.
#pragma once

#include <array>
#include <cstdint>

#include "factory_owner.h"
#include "filter/Filter.h"

class Plenivox_LBM_IF {
public:
    virtual int Init(int bitdepth) = 0;
    virtual int SetPar(int enable, int cutoffHz, int gain_dB) = 0;
    virtual int Exe(void* out, const void* in, int frames) = 0;
    virtual ~Plenivox_LBM_IF() = default;
};

class Plenivox_LBM : public Plenivox_LBM_IF {
public:
    static constexpr int kMaxFrames = 256;
    static constexpr int kRate = 48000;

    Plenivox_LBM();
    ~Plenivox_LBM() override;
    bool Complete() const { return mLowPass[0] && mLowPass[1] && mHighPass[0] && mHighPass[1]; }
    Plenivox_LBM(const Plenivox_LBM&) = delete;
    Plenivox_LBM& operator=(const Plenivox_LBM&) = delete;

    int Init(int bitdepth) override;
    // gain_dB is clamped to -20..20 and becomes the Q15 mix gain of the low band.
    int SetPar(int enable, int cutoffHz, int gain_dB) override;
    // Interleaved stereo; blocks longer than 256 frames run in pieces of 256.
    int Exe(void* out, const void* in, int frames) override;
    void Exe_Frame32(int (*out)[2], const int (*in)[2], int frames);

    int32_t MixGain() const { return mGain; }

private:
    int mRate = kRate;
    int mBitDepth = 0;
    audio_blocks::FactoryOwner<Filter, &Filter_Factory::Destroy> mLowPass[2];
    audio_blocks::FactoryOwner<Filter, &Filter_Factory::Destroy> mHighPass[2];
    int mLowPassCoeffs[1][5] = {};
    int mHighPassCoeffs[1][5] = {};
    int mEnable = 0;
    int32_t mGain = 0;
    int32_t mStereo[kMaxFrames][2] = {};
    int32_t mMono[kMaxFrames] = {};
};

class Plenivox_LBM_Factory {
public:
    static Plenivox_LBM_IF* Create();
    static void Destroy(Plenivox_LBM_IF* lbm);
};
