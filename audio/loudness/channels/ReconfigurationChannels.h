// Splits the interleaved stereo block into the two engines' channel buffers, straight or
// swapped by the device orientation, crossfading over 2049 frames when the mapping changes.
#pragma once

#include <cstdint>

#include "channels/channel_transition.h"
#include "common/plenivox_types.h"

// The input of Exe is interleaved, while first and second each receive one channel as contiguous
// samples.
class ReconfigurationChannels_IF {
public:
    virtual int Init(int bitdepth) = 0;
    virtual int SetOrientation(PV_Device_Orientation_T orientation) = 0;
    virtual int Exe(void* first, void* second, const void* in, int frames) = 0;
    virtual ~ReconfigurationChannels_IF() = default;
};

// Keeps the applied and the requested orientation apart, so that a request can wait until the
// routing may change.
class ReconfigurationChannels : public ReconfigurationChannels_IF {
public:
    // Transition modes.
    static constexpr int kStraight = 3;
    // The two fading modes last while the ramp runs. A swap and its return go 3, 4, 6, 7 and back
    // to 3.
    static constexpr int kToSwapped = 4;
    static constexpr int kSwapped = 6;
    static constexpr int kToStraight = 7;

    ReconfigurationChannels();
    ~ReconfigurationChannels() override;
    int Init(int bitdepth) override;
    int SetOrientation(PV_Device_Orientation_T orientation) override;
    int Exe(void* first, void* second, const void* in, int frames) override;

    void Exe_Frame32(int* first, int* second, const int (*in)[2], int frames);
    void Exe_Frame16(short* first, short* second, const short (*in)[2], int frames);
    // Exe hands this flag to the transition guard, which gets the setter below as a callback.
    int Get_Orientation_Update_Flag();
    void Set_Orientation_Update_Flag(int flag);
    bool SMTransProtect(SMTranStruct* protection, int frames);
    void Orientation_Apply();

    int Mode() const { return mMode; }

private:
    template <typename Sample>
    void Map(Sample* first, Sample* second, const Sample (*in)[2], int frames);

    PV_Device_Orientation_T mOrientation = 3;
    PV_Device_Orientation_T mOrientationRequired = 3;
    int mMode = kStraight;
    int mBitDepth = 1;
    // At kRampEnd no fade is running; Orientation_Apply sets it to 0 to start one.
    int32_t mRamp = plenivox::kRampEnd;
    SMTranStruct mProtection{0, plenivox::kProtectionFrames, plenivox::kProtectionFrames};
    // Stays -1 until the first call of the setter, as Init leaves it alone.
    int mUpdateFlag = -1;
};

class ReconfigurationChannels_Factory {
public:
    static ReconfigurationChannels_IF* Create();
    static void Destroy(ReconfigurationChannels_IF* block);
};
