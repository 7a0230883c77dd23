// The object an audio host sees of libplenivox: sample-format conversion, volume steps, the
// tuning file, channel handling and one or two engine holders.
#pragma once

#include <array>
#include <cstdint>

#include "channels/ReconfigurationChannels.h"
#include "channels/StereoMono.h"
#include "engine/Plenivox_Base.h"
#include "engine/pv_params.h"
#include "interface/volume_steps.h"
#include "factory_owner.h"

// Abstract face of the processing object, handed out and taken back by Plenivox_Interface_Factory.
// Buffers are untyped because their sample layout follows the format given to Init, and frames
// count stereo pairs.
class Plenivox_Interface_IF {
public:
    virtual int Init(PV_BitDepth_T format) = 0;
    virtual int SamplingRateConfig(int rate) = 0;
    virtual int LoadParameter(const char* path, bool engMode, float* volumeTable) = 0;
    virtual int SetPar(PVParamStruct_S S, PVParamStruct_H HA, PVParamStruct_F FA,
                       PVParamStruct_L LA, PVParamStruct_M* MA, PVParamStruct_A A1A,
                       PVParamStruct_A A2A, PVParamStruct_H HB, PVParamStruct_F FB,
                       PVParamStruct_L LB, PVParamStruct_M* MB, PVParamStruct_A A1B,
                       PVParamStruct_A A2B, PVParamStruct_H HC, PVParamStruct_F FC,
                       PVParamStruct_L LC, PVParamStruct_M* MC, PVParamStruct_A A1C,
                       PVParamStruct_A A2C, PVParamStruct_H HD, PVParamStruct_F FD,
                       PVParamStruct_L LD, PVParamStruct_M* MD, PVParamStruct_A A1D,
                       PVParamStruct_A A2D) = 0;
    virtual int SetMotion(int motion) = 0;
    virtual int SetOrientation(PV_Device_Orientation_T orientation) = 0;
    virtual int SetVolumeTable(float* table) = 0;
    virtual int BuffClear() = 0;
    // The type of the last argument picks the overload: a float is a level in dB, an int is a step
    // index. A double such as -6.0 is ambiguous and does not compile; write -6.0f.
    virtual int Exe(void* out, const void* in, int frames, float volume_dB) = 0;
    virtual int Exe(void* out, const void* in, int frames, int step) = 0;
    virtual int Exe(void* out, const void* in, int frames) = 0;
    // Destroy deletes through this base type, so the destructor must be virtual for the derived
    // members to be released.
    virtual ~Plenivox_Interface_IF() = default;
};

// Owns the engines, the channel blocks and the scratch buffers. Calls on one object must not
// overlap: Process works in the shared buffers, and SetPar can release the right engine.
class Plenivox_Interface : public Plenivox_Interface_IF {
public:
    static constexpr int kBlockFrames = 256;

    explicit Plenivox_Interface(int mode);
    ~Plenivox_Interface() override;
    // Meant for a freshly built object: after SetPar has released the right engine this returns
    // false, although processing goes on with the left one.
    bool Complete() const {
        return mLeft && mRight && mReconfiguration && (mMode != kModeLegacy || mStereoMono);
    }
    Plenivox_Interface(const Plenivox_Interface&) = delete;
    Plenivox_Interface& operator=(const Plenivox_Interface&) = delete;

    int Init(PV_BitDepth_T format) override;
    int SamplingRateConfig(int rate) override;
    int LoadParameter(const char* path, bool engMode, float* volumeTable) override;
    int SetPar(PVParamStruct_S S, PVParamStruct_H HA, PVParamStruct_F FA, PVParamStruct_L LA,
               PVParamStruct_M* MA, PVParamStruct_A A1A, PVParamStruct_A A2A, PVParamStruct_H HB,
               PVParamStruct_F FB, PVParamStruct_L LB, PVParamStruct_M* MB, PVParamStruct_A A1B,
               PVParamStruct_A A2B, PVParamStruct_H HC, PVParamStruct_F FC, PVParamStruct_L LC,
               PVParamStruct_M* MC, PVParamStruct_A A1C, PVParamStruct_A A2C, PVParamStruct_H HD,
               PVParamStruct_F FD, PVParamStruct_L LD, PVParamStruct_M* MD, PVParamStruct_A A1D,
               PVParamStruct_A A2D) override;
    int SetMotion(int motion) override;
    int SetOrientation(PV_Device_Orientation_T orientation) override;
    int SetVolumeTable(float* table) override;
    int BuffClear() override;
    int Exe(void* out, const void* in, int frames, float volume_dB) override;
    int Exe(void* out, const void* in, int frames, int step) override;
    int Exe(void* out, const void* in, int frames) override;

    // Further virtual operations of the processing object, after those of its interface.
    virtual float convertVolumeInt2Float(int volume);
    virtual int convertVolumeFloat2Int(float dB);
    virtual void Deinterleave(int* left, int* right, int (*in)[2], int frames);
    virtual void Interleave(int (*out)[2], int* left, int* right, int frames);
    virtual const char* Get_Version();

    // The step a volume in dB maps to in this object's mode.
    int VolumeToStep(float volume_dB) const;

private:
    // Lies outside the valid steps, which start at 0, so it can mark a call without volume.
    static constexpr int kNoStep = -1;

    int Process(void* out, const void* in, int frames, int step);
    void ProcessBlock(int32_t* dst, const int32_t* src, int frames, int step);
    void RunHolder(Plenivox_Base_IF* holder, int32_t* data, int frames, int step);
    void ApplyEngineSide(int setting, int& gain, int& bypass);

    // Fixed at construction; decides whether a stereo/mono block exists and how dB maps to a step.
    int mMode;
    PV_BitDepth_T mFormat = PV_BITDEPTH_24_IN_32;
    int mRate = 48000;
    audio_blocks::FactoryOwner<Plenivox_Base_IF, &Plenivox_Base_Factory::Destroy> mLeft;
    // Test before use: it becomes empty when SetPar selects one engine and is not created again.
    audio_blocks::FactoryOwner<Plenivox_Base_IF, &Plenivox_Base_Factory::Destroy> mRight;
    audio_blocks::FactoryOwner<ReconfigurationChannels_IF, &ReconfigurationChannels_Factory::Destroy> mReconfiguration;
    audio_blocks::FactoryOwner<StereoMono_IF, &StereoMono_Factory::Destroy> mStereoMono;
    // Last orientation forwarded. It starts at 0, so orientation 0 is forwarded only after a
    // different one.
    int mOrientation = 0;
    // Once true it stays true, since leaving this state would need the right engine.
    bool mSingleEngine = false;
    bool mOrientationHandling = false;
    int mMotionHandling = 0;
    int mLeftBypass = 0, mRightBypass = 0;
    int mLeftGain = 1, mRightGain = 1;
    // Set by LoadParameter; lets Interleave apply the two gains.
    bool mEngMode = false;
    bool mVolumeTableSet = false;
    plenivox::VolumeSteps mVolume;
    // One channel of a block each; the engines work on them in place.
    std::array<int32_t, kBlockFrames> mLeftBuf{};
    std::array<int32_t, kBlockFrames> mRightBuf{};
    // Interleaved, hence two words per frame: 512 for a block of 256. Used only for formats that
    // need conversion.
    std::array<int32_t, 2 * kBlockFrames> mInBuf{};
    std::array<int32_t, 2 * kBlockFrames> mOutBuf{};
};

class Plenivox_Interface_Factory {
public:
    static Plenivox_Interface_IF* Create(int mode);
    static void Destroy(Plenivox_Interface_IF* object);
};
