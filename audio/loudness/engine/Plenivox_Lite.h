// Lite engine (mode 0): high-pass, equaliser and DRC (EQDRC), then the volume scaler.
#pragma once

#include <array>

#include "engine/pv_params.h"
#include "eqdrc/Plenivox_EQDRC.h"
#include "eqdrc/Plenivox_FastXdBScaler.h"
#include "factory_owner.h"

// Interface used by the holder; Exe takes no step, as this engine has one tuning for all volume
// steps.
class Plenivox_Lite_Interface {
public:
    virtual int Init(int depth, int channels) = 0;
    virtual int SetPar(PVParamStruct_S S, PVParamStruct_H H, PVParamStruct_F F) = 0;
    virtual int BuffClear() = 0;
    virtual int Exe(void* out, const void* in, int frames) = 0;
    virtual ~Plenivox_Lite_Interface() = default;
};

// Owns its two blocks, hence no copying. Settings are kept here so that BuffClear can restore a
// new EQDRC without the caller's help.
class Plenivox_Lite : public Plenivox_Lite_Interface {
public:
    // Largest number of frames handed to the two blocks in one go.
    static constexpr int kChunkFrames = 256;

    Plenivox_Lite();
    ~Plenivox_Lite() override = default;
    // False when a block could not be created; Exe then copies its input.
    bool Complete() const { return mEqdrc && mScaler; }
    Plenivox_Lite(const Plenivox_Lite&) = delete;
    Plenivox_Lite& operator=(const Plenivox_Lite&) = delete;

    int Init(int depth, int channels) override;
    int SetPar(PVParamStruct_S S, PVParamStruct_H H, PVParamStruct_F F) override;
    int BuffClear() override;
    int Exe(void* out, const void* in, int frames) override;

    // gains must point to at least ten values; they are copied into mEqGains.
    void SetPar_EQDRC(int hpOn, int hpCutoff, int eqOn, int* gains, int drcOn, int E, int L, int a,
                      int b);
    void SetPar_Volume(int dB);

private:
    void Exe_Frame(int* out, const int* in, int frames);

    // Depth and channels of the last Init, replayed by BuffClear.
    int mDepth = 1;
    int mChannels = 1;
    // Replaced by each BuffClear, so no pointer to this block should be kept across that call.
    audio_blocks::FactoryOwner<Plenivox_EQDRC_Interface, &Plenivox_EQDRC_Factory::Destroy> mEqdrc;
    // Last EQDRC parameters; the gains stay here because the EQDRC keeps a pointer to them.
    int mHpOn = 0, mHpCutoff = 0, mEqOn = 0, mDrcOn = 0, mDrcGain = 0, mDrcLimit = 0;
    // The last two EQDRC arguments, stored only to be replayed.
    int mSpare[2] = {};
    std::array<int, 10> mEqGains{};
    // Created once and kept through BuffClear.
    audio_blocks::FactoryOwner<Plenivox_FastXdBScaler_Interface, &Plenivox_FastXdBScaler_Factory::Destroy> mScaler;
    int mVolume = 0;
};

class Plenivox_Lite_Factory {
public:
    static Plenivox_Lite_Interface* Create();
    static void Destroy(Plenivox_Lite_Interface* engine);
};
