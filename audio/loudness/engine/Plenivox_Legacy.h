// Legacy engine (mode 2): one multiband tuning; its volume follows device motion.
#pragma once

#include "engine/mbdrc_values.h"
#include "engine/multiband_chain.h"
#include "engine/pv_params.h"

// Interface through which the holder drives the engine; SetMotion exists here because only this
// engine reacts to motion.
class Plenivox_Legacy_IF {
public:
    virtual int Init(int depth, int channels) = 0;
    virtual int SetMotion(int motion) = 0;
    virtual int SetPar(PVParamStruct_S S, PVParamStruct_H H, PVParamStruct_L L,
                       PVParamStruct_A A) = 0;
    virtual int BuffClear() = 0;
    virtual int Exe(void* out, const void* in, int frames, int step) = 0;
    virtual ~Plenivox_Legacy_IF() = default;
};

// Keeps the last DRC values and volumes beside the chain, so they can be sent again without a new
// SetPar.
class Plenivox_Legacy : public Plenivox_Legacy_IF {
public:
    Plenivox_Legacy();
    bool Complete() const { return mChain.Complete(); }
    int Init(int depth, int channels) override;
    int SetMotion(int motion) override;
    int SetPar(PVParamStruct_S S, PVParamStruct_H H, PVParamStruct_L L, PVParamStruct_A A) override;
    int BuffClear() override;
    int Exe(void* out, const void* in, int frames, int step) override;

    void SetPar_DRC(const PVParamStruct_L& L);
    void SetPar_Volume(int motionVolume, int onOff, int restVolume);

private:
    void SendDrc();

    plenivox::MultibandChain mChain{4};
    plenivox::MbdrcValues mDrc;
    // Taken from L[51] and handed to ConfigureOutputDrc each time SendDrc runs.
    int mObdrcKeep = 0;
    // Both levels are stored after ClampVolume, so SetMotion can send them as they are.
    int mMotionVolume = 0;
    int mRestVolume = 0;
    int mSetMotion_OnOff = 0;
    // Starting at 1 means that the motion volume applies until SetMotion reports otherwise.
    int mMotion = 1;
    // No step has this value, so the first Exe re-sends the (unchanged) multiband settings.
    int mPreviousStep = -1;
};

class Plenivox_Legacy_Factory {
public:
    static Plenivox_Legacy_IF* Create();
    static void Destroy(Plenivox_Legacy_IF* engine);
};
