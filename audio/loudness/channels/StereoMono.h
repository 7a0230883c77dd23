// Turns the interleaved stereo block into mono (both channels the average) and back,
// crossfading over 2049 frames.
#pragma once

#include <cstdint>

#include "channels/channel_transition.h"
#include "common/plenivox_types.h"

class StereoMono_IF {
public:
    virtual int Init(int bitdepth) = 0;
    virtual int SetStereoMono(PV_Stereo_Mono_T value) = 0;
    virtual int Exe(void* out, const void* in, int frames) = 0;
    // Create() hands out the base pointer, so the destructor must be virtual for a delete through
    // it to run the derived one.
    virtual ~StereoMono_IF() = default;
};

class StereoMono : public StereoMono_IF {
public:
    // Transition modes.
    static constexpr int kStereo = 0;
    static constexpr int kToMono = 1;
    static constexpr int kToStereo = 2;
    static constexpr int kMono = 3;

    StereoMono();
    ~StereoMono() override;
    int Init(int bitdepth) override;
    int SetStereoMono(PV_Stereo_Mono_T value) override;
    // In place allowed (out == in).
    int Exe(void* out, const void* in, int frames) override;

    void Exe_Frame32(int (*out)[2], const int (*in)[2], int frames);
    void Exe_Frame16(short (*out)[2], const short (*in)[2], int frames);
    int Get_StereoMono_Update_Flag();
    void Set_StereoMono_Update_Flag(int flag);
    bool SMTransProtect(SMTranStruct* protection, int frames);
    void StereoMono_Apply();

    int Mode() const { return mMode; }

private:
    template <typename Sample>
    void Map(Sample (*out)[2], const Sample (*in)[2], int frames);

    PV_Stereo_Mono_T mStereoMono = 0;
    PV_Stereo_Mono_T mStereoMonoRequired = 0;
    int mMode = kStereo;
    int mBitDepth = 1;
    // Starts at 4096, the value AdvanceRamp leaves at the end of a crossfade, so a new object is
    // not in mid-fade.
    int32_t mRamp = plenivox::kRampEnd;
    // Elapsed starts equal to length, 4096 each, so TransitionAllowed grants the first
    // non-negative request without a wait.
    SMTranStruct mProtection{0, plenivox::kProtectionFrames, plenivox::kProtectionFrames};
    // Negative means nothing waits: ProtectedTransition copies the flag it is given into the
    // request, and TransitionAllowed refuses any request below 0.
    int mUpdateFlag = -1;
};

class StereoMono_Factory {
public:
    static StereoMono_IF* Create();
    static void Destroy(StereoMono_IF* block);
};
