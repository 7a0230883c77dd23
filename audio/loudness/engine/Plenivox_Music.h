// Music engine (mode 1): sixteen multiband tunings, one per volume step, switched whenever the
// host's step changes.
#pragma once

#include <array>

#include "engine/mbdrc_values.h"
#include "engine/multiband_chain.h"
#include "engine/pv_params.h"

class Plenivox_Music_IF {
public:
    virtual int Init(int depth, int channels) = 0;
    virtual int SetPar(PVParamStruct_S S, PVParamStruct_H H, PVParamStruct_M* M,
                       PVParamStruct_A A) = 0;
    virtual int BuffClear() = 0;
    virtual int Exe(void* out, const void* in, int frames, int step) = 0;
    virtual ~Plenivox_Music_IF() = default;
};

// The chain member has its copy operations deleted, so an engine cannot be copied either.
class Plenivox_Music : public Plenivox_Music_IF {
public:
    Plenivox_Music();
    // False as soon as one block of the chain is missing; such a chain passes samples through
    // unchanged.
    bool Complete() const { return mChain.Complete(); }
    int Init(int depth, int channels) override;
    int SetPar(PVParamStruct_S S, PVParamStruct_H H, PVParamStruct_M* M,
               PVParamStruct_A A) override;
    int BuffClear() override;
    int Exe(void* out, const void* in, int frames, int step) override;

    void SetPar_DRC();
    void SetPar_Volume(const int* volumes);
    int CurrentStep() const { return mStep; }

private:
    // Mode 3 takes effect only where the placement puts it: placement 1 gives the chain's own
    // pre-DRC mode 3 and the multiband engine's mode 0.
    plenivox::MultibandChain mChain{3};
    // One entry per volume step, indexed 0 to 15; until values are stored, an entry means
    // multiband off and 0 dB throughout.
    std::array<plenivox::MbdrcValues, kVolumeSteps> mDrc{};
    std::array<int, kVolumeSteps> mVolume{};
    int mStep = 0;
};

class Plenivox_Music_Factory {
public:
    static Plenivox_Music_IF* Create();
    static void Destroy(Plenivox_Music_IF* engine);
};
