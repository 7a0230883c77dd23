/*
 * Runs host audio through one or two engine holders, in blocks small enough for the object's fixed
 * buffers. LoadParameter reads a tuning file and hands it to SetPar, which chooses between one
 * engine on interleaved stereo and two mono engines; the volume table and motion state follow. The
 * Exe overloads settle on a volume step, or none, and meet in Process, which converts the format
 * where needed. ProcessBlock then splits the channels, runs the engines and merges the result.
 * Init sets the format by which Process measures frames, so it must match the buffers given to
 * Exe.
 */
#include "interface/Plenivox_Interface.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <android/log.h>
#include <platform/paths.h>

#include "channels/StereoMono.h"
#include "common/chunks.h"
#include "common/interleave.h"
#include "engine/Plenivox_Base.h"
#include "interface/sample_format.h"
#include "interface/tuning_file.h"
#include "factory_owner.h"

namespace {

constexpr char kTag[] = "Plenivox_Interface_a32";
constexpr char kVersion[] = "Plenivox_Arm_Wearable_v1050 a32 (2020.12.11)";
// LoadParameter accepts these three paths by exact string match.
constexpr char kDataPath[] = "/data/snd/PlenivoxParam.txt";
constexpr char kVendorPath[] = "/vendor/etc/PlenivoxParam.txt";
constexpr char kWaterEjectPath[] = "/vendor/etc/PlenivoxWaterEjectParam.txt";
constexpr int kSampleWidth32 = 1;  // the channel blocks run on 32-bit words
// Special values of S[3] and S[4]; any other value runs that side at gain 1 without bypass.
constexpr int kEngineSetting_Muted = -1;
constexpr int kEngineSetting_Bypassed = 0;

#define PV_LOGI(...) __android_log_print(ANDROID_LOG_INFO, kTag, __VA_ARGS__)
#define PV_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, kTag, __VA_ARGS__)

// Unknown formats count as 4 bytes, in step with NeedsConversion, which lets them through as
// 32-bit words.
int BytesPerSample(PV_BitDepth_T format) {
    return format == PV_BITDEPTH_16 ? 2 : 4;
}

}  // namespace

// Both engines are created whatever the mode, because the one-engine choice comes later, in
// SetPar. A creation that yields null shows up in Complete().
Plenivox_Interface::Plenivox_Interface(int mode) : mMode(mode) {
    PV_LOGI("Plenivox_Interface(Mode : %d)", mode);
    mLeft.reset(Plenivox_Base_Factory::Create(mode));
    mRight.reset(Plenivox_Base_Factory::Create(mode));
    mReconfiguration.reset(ReconfigurationChannels_Factory::Create());
    if (mode == kModeLegacy) mStereoMono.reset(StereoMono_Factory::Create());
}

Plenivox_Interface::~Plenivox_Interface() {
    PV_LOGI("~Plenivox_Interface()");
}

const char* Plenivox_Interface::Get_Version() {
    return kVersion;
}

int Plenivox_Interface::Init(PV_BitDepth_T format) {
    PV_LOGI("Init(%d)", format);
    mFormat = format;
    // One engine on the interleaved block keeps its two-channel setup: re-initialising it for one
    // channel would leave half of every block unprocessed.
    if (mSingleEngine) {
        mLeft->Init(format, 2);
    } else {
        // Each of the two engines sees one channel of internal 24-bit words, so the host format is
        // not passed on.
        mLeft->Init(PV_BITDEPTH_24_IN_32, 1);
    }
    // The right holder is empty once SetPar has chosen a single engine.
    if (mRight) mRight->Init(PV_BITDEPTH_24_IN_32, 1);
    mReconfiguration->Init(kSampleWidth32);
    if (mStereoMono) mStereoMono->Init(kSampleWidth32);
    return 0;
}

int Plenivox_Interface::SamplingRateConfig(int rate) {
    PV_LOGI("SamplingRateConfig(%d)", rate);
    mRate = rate;
    return 0;
}

// Setting 1 gives gain 1, bypass 0; setting 0 gives gain 1, bypass 1; setting -1 gives gain 0 and
// leaves bypass at its previous value.
void Plenivox_Interface::ApplyEngineSide(int setting, int& gain, int& bypass) {
    if (setting == kEngineSetting_Muted) {
        gain = 0;
    } else {
        gain = 1;
        bypass = setting == kEngineSetting_Bypassed ? 1 : 0;
    }
}

// Takes four parameter sets but uses two: A goes to the left engine, B to the right. S is shared,
// and its words 1 to 4 and 12 also steer this object.
int Plenivox_Interface::SetPar(PVParamStruct_S S, PVParamStruct_H HA, PVParamStruct_F FA,
                               PVParamStruct_L LA, PVParamStruct_M* MA, PVParamStruct_A A1A,
                               PVParamStruct_A A2A, PVParamStruct_H HB, PVParamStruct_F FB,
                               PVParamStruct_L LB, PVParamStruct_M* MB, PVParamStruct_A A1B,
                               PVParamStruct_A A2B, PVParamStruct_H, PVParamStruct_F,
                               PVParamStruct_L, PVParamStruct_M*, PVParamStruct_A, PVParamStruct_A,
                               PVParamStruct_H, PVParamStruct_F, PVParamStruct_L, PVParamStruct_M*,
                               PVParamStruct_A, PVParamStruct_A) {
    PV_LOGI("SetPar()-whole parameter");
    PV_LOGI("SetPar Common parameters : %d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", S[0], S[1], S[2], S[3],
            S[4], S[5], S[6], S[7], S[8], S[9], S[10]);
    if (S[1] == 1) {
        mSingleEngine = true;
        mRight.reset();
        // Process will now hand this engine whole interleaved blocks, so it has to be set up for
        // two channels before any audio reaches it.
        mLeft->Init(mFormat, 2);
    } else if (mRight == nullptr) {
        // The right engine is gone for good and the left one runs on both channels: the object
        // stays with one engine.
        PV_LOGE("SetPar() one engine stays: this object released its right engine");
    } else {
        mSingleEngine = false;
        mOrientationHandling = S[2] == 1;
    }
    ApplyEngineSide(S[3], mLeftGain, mLeftBypass);
    ApplyEngineSide(S[4], mRightGain, mRightBypass);
    // Kept as the raw word; SetMotion and Process act on it only when it equals 1.
    mMotionHandling = S[12];
    mLeft->SetPar(S, HA, FA, LA, MA, A1A, A2A);
    if (mRight) mRight->SetPar(S, HB, FB, LB, MB, A1B, A2B);
    return 0;
}

int Plenivox_Interface::SetMotion(int motion) {
    // Motion matters only in legacy mode with two engines and motion handling on; otherwise the
    // call is accepted and ignored.
    if (mMode != kModeLegacy || mLeft == nullptr || mSingleEngine || mMotionHandling != 1) return 0;
    PV_LOGI("SetMotion( %d )", motion);
    mLeft->SetMotion(motion);
    // The value is inverted: motion 1 selects 0 in the stereo/mono block, and any other motion
    // selects 1.
    if (mStereoMono) mStereoMono->SetStereoMono(static_cast<PV_Stereo_Mono_T>(motion == 1 ? 0 : 1));
    return 0;
}

int Plenivox_Interface::SetOrientation(PV_Device_Orientation_T orientation) {
    PV_LOGI("SetOrientation( %d )", static_cast<int>(orientation));
    // The orientation is remembered only when it is forwarded. One that arrives while handling is
    // off is dropped, and the same value sent later still gets through.
    if (mOrientationHandling && static_cast<int>(orientation) != mOrientation) {
        mReconfiguration->SetOrientation(orientation);
        mOrientation = static_cast<int>(orientation);
    }
    return 0;
}

int Plenivox_Interface::SetVolumeTable(float* table) {
    PV_LOGI("SetVolumeTable()");
    if (table == nullptr) {
        PV_LOGE("SetVolumeTable() VolumeTable is NULL");
        // A null table leaves the earlier table and its flag as they were.
        return 0;
    }
    // The flag goes to MusicStep with every lookup, so a rejected table is reported there as not
    // set.
    mVolumeTableSet = mVolume.SetTable(table);
    if (!mVolumeTableSet)
        PV_LOGE("SetVolumeTable() VolumeTable is NOT Acceptable Please check the table");
    return 0;
}

int Plenivox_Interface::BuffClear() {
    PV_LOGI("BuffClear() mMode: %d", mMode);
    mLeft->BuffClear();
    if (mRight) mRight->BuffClear();
    return 0;
}

float Plenivox_Interface::convertVolumeInt2Float(int volume) {
    return plenivox::VolumeIntToDb(volume);
}

int Plenivox_Interface::convertVolumeFloat2Int(float dB) {
    return plenivox::VolumeDbToInt(dB);
}

// Only music mode consults the volume table; the other modes use the on/off mapping, which needs
// no table.
int Plenivox_Interface::VolumeToStep(float volume_dB) const {
    if (mMode == kModeMusic) return mVolume.MusicStep(volume_dB, mVolumeTableSet);
    return plenivox::VolumeSteps::OnOffStep(volume_dB);
}

int Plenivox_Interface::Exe(void* out, const void* in, int frames, float volume_dB) {
    return Exe(out, in, frames, VolumeToStep(volume_dB));
}

int Plenivox_Interface::Exe(void* out, const void* in, int frames, int step) {
    // Rejecting negative steps also keeps a caller from passing kNoStep by this route. The output
    // buffer is left untouched.
    if (step < 0 || step >= kVolumeSteps) {
        PV_LOGE("Exe() volume step %d is outside 0..15", step);
        return 0;
    }
    return Process(out, in, frames, step);
}

int Plenivox_Interface::Exe(void* out, const void* in, int frames) {
    return Process(out, in, frames, kNoStep);
}

// Common end of the Exe overloads. Without conversion the engines' result is written straight to
// the host output; with it, the block passes through mInBuf and mOutBuf.
int Plenivox_Interface::Process(void* out, const void* in, int frames, int step) {
    if (frames <= 0 || out == nullptr || in == nullptr) return 0;
    const bool convert = plenivox::NeedsConversion(mFormat);
    // Two channels per frame: 4 bytes for 16-bit samples, 8 for the others. With 16-bit audio,
    // done = 256 puts the next chunk 1024 bytes into the host buffers.
    const size_t frameBytes = 2 * static_cast<size_t>(BytesPerSample(mFormat));
    return plenivox::ForEachChunk(frames, kBlockFrames, [&](int done, int n) {
        const char* hostIn = static_cast<const char*>(in) + done * frameBytes;
        char* hostOut = static_cast<char*>(out) + done * frameBytes;
        const int32_t* src = reinterpret_cast<const int32_t*>(hostIn);
        int32_t* dst = reinterpret_cast<int32_t*>(hostOut);
        if (convert) {
            plenivox::ToInternal(mInBuf.data(), hostIn, 2 * n, mFormat);
            src = mInBuf.data();
            dst = mOutBuf.data();
        }
        if (step == kNoStep && mMode == kModeLegacy && mStereoMono && mMotionHandling == 1) {
            // The mix must not land in the caller's const input. It goes into mInBuf when that
            // already holds a converted copy, otherwise into the output, which then serves as
            // source and destination of ProcessBlock.
            int32_t* mixed = convert ? mInBuf.data() : dst;
            mStereoMono->Exe(mixed, src, n);
            src = mixed;
        }
        ProcessBlock(dst, src, n, step);
        if (convert) plenivox::FromInternal(hostOut, mOutBuf.data(), 2 * n, mFormat);
    });
}

void Plenivox_Interface::RunHolder(Plenivox_Base_IF* holder, int32_t* data, int frames, int step) {
    // The holder has a separate overload for running without a volume step, so kNoStep never
    // reaches it as a number.
    if (step == kNoStep) {
        holder->Exe(data, data, frames);
    } else {
        holder->Exe(data, data, frames, step);
    }
}

void Plenivox_Interface::ProcessBlock(int32_t* dst, const int32_t* src, int frames, int step) {
    if (mSingleEngine) {
        // The copy comes before the bypass test, so a bypassed engine still delivers its input. It
        // is skipped when the stereo/mono mix already wrote to dst.
        if (dst != src) std::memmove(dst, src, sizeof(int32_t) * 2 * static_cast<size_t>(frames));
        if (!mLeftBypass) RunHolder(mLeft.get(), dst, frames, step);
        // Right bypass and both gains play no part in this path.
        return;
    }
    // The cast only satisfies the parameter type of Deinterleave, which reads from it.
    auto* frames2 = reinterpret_cast<int(*)[2]>(const_cast<int32_t*>(src));
    if (mOrientationHandling) {
        // The reconfiguration block takes the place of plain deinterleaving and fills the same two
        // channel buffers.
        mReconfiguration->Exe(mLeftBuf.data(), mRightBuf.data(), src, frames);
    } else {
        Deinterleave(mLeftBuf.data(), mRightBuf.data(), frames2, frames);
    }
    if (!mLeftBypass) RunHolder(mLeft.get(), mLeftBuf.data(), frames, step);
    if (!mRightBypass && mRight) RunHolder(mRight.get(), mRightBuf.data(), frames, step);
    // Both channels were copied out of src before this write, so dst and src may be the same
    // buffer.
    Interleave(reinterpret_cast<int(*)[2]>(dst), mLeftBuf.data(), mRightBuf.data(), frames);
}

void Plenivox_Interface::Deinterleave(int* left, int* right, int (*in)[2], int frames) {
    plenivox::Deinterleave(left, right, in, frames);
}

void Plenivox_Interface::Interleave(int (*out)[2], int* left, int* right, int frames) {
    // Muting therefore works only in engineering mode; elsewhere a stored gain of 0 is ignored.
    const int gainL = mEngMode ? mLeftGain : 1;
    const int gainR = mEngMode ? mRightGain : 1;
    // Without engineering gains the channels are only interleaved.
    if (gainL == 1 && gainR == 1) {
        plenivox::Interleave(out, left, right, frames);
        return;
    }
    for (int i = 0; i < frames; ++i) {
        // The gains are only 0 or 1, so the product cannot overflow.
        out[i][0] = left[i] * gainL;
        out[i][1] = right[i] * gainR;
    }
}

// Returns -1 if the file cannot be opened; the engines then keep their parameters, but the
// engineering mode has already changed.
int Plenivox_Interface::LoadParameter(const char* path, bool engMode, float* volumeTable) {
    const std::string given = path ? path : "";
    std::string devicePath = given;
    bool wrongPath = false;
    if (given == kDataPath) {
        PV_LOGI("LoadParameter() called with rigtht data path");
    } else if (given == kVendorPath) {
        PV_LOGI("LoadParameter() called with rigtht vendor path");
    } else if (given == kWaterEjectPath) {
        PV_LOGI("LoadParameter() called with rigtht vendor path with E.W. tuning file");
    } else {
        PV_LOGE("LoadParameter() called with wrong path, This Must be fixed by Audio F/W team");
        // An unknown or null path is logged as an error, yet loading goes on with the vendor file.
        devicePath = kVendorPath;
        wrongPath = true;
    }
    __android_log_print(wrongPath ? ANDROID_LOG_ERROR : ANDROID_LOG_INFO, kTag,
                        "LoadParameter() path : %s  engMode : %d ", given.c_str(), engMode ? 1 : 0);
    mEngMode = engMode;

    const std::string hostPath = platform::paths::resolve(devicePath);
    std::FILE* file = std::fopen(hostPath.c_str(), "r");
    if (file == nullptr) {
        PV_LOGE("Can not read Plenivox Tuning File : %s", std::strerror(errno));
        return -1;
    }
    auto tuning = std::make_unique<plenivox::Tuning>();
    plenivox::ReadTuningFile(*tuning, file);
    std::fclose(file);

    auto& s = tuning->sets;
    SetPar(tuning->S, s[0].H, s[0].F, s[0].L, s[0].M.data(), s[0].A[0], s[0].A[1], s[1].H, s[1].F,
           s[1].L, s[1].M.data(), s[1].A[0], s[1].A[1], s[2].H, s[2].F, s[2].L, s[2].M.data(),
           s[2].A[0], s[2].A[1], s[3].H, s[3].F, s[3].L, s[3].M.data(), s[3].A[0], s[3].A[1]);
    SetVolumeTable(volumeTable);
    // Has to follow SetPar, which sets the motion handling and single-engine flags that SetMotion
    // tests.
    SetMotion(1);
    return 0;
}

Plenivox_Interface_IF* Plenivox_Interface_Factory::Create(int mode) {
    PV_LOGI("Plenivox_Interface_Factory::Create(%d)", mode);
    PV_LOGI("Plenivox Version(%s)", kVersion);
    return audio_blocks::MakeBlock<Plenivox_Interface>(mode);
}

void Plenivox_Interface_Factory::Destroy(Plenivox_Interface_IF* object) {
    PV_LOGI("Plenivox_Interface_Factory::Destroy()");
    delete object;
}
