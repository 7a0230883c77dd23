/*
 * Switches a stereo stream to the half-sum of its channels and back, with a fade instead of a
 * jump. SetStereoMono stores the wish and raises a flag, Exe lets the transition guard decide when
 * StereoMono_Apply starts the ramp, and Map mixes each frame and settles the mode when the ramp
 * ends. Mode and ramp persist between calls, so a fade can continue over several blocks.
 */
#include "channels/StereoMono.h"
#include "factory_owner.h"

#include <android/log.h>

using namespace plenivox;

namespace {

constexpr char kTag[] = "Plenivox:StereoMono";

#define LOGI(...) __android_log_print(ANDROID_LOG_INFO, kTag, __VA_ARGS__)

}  // namespace

StereoMono::StereoMono() { LOGI("StereoMono()"); }

StereoMono::~StereoMono() { LOGI("~StereoMono()"); }

// Goes back to stereo without a fade and forgets a stored request.
int StereoMono::Init(int bitdepth) {
    LOGI("Init() bitdepth : %d", bitdepth);
    mStereoMono = mStereoMonoRequired = 0;
    mMode = kStereo;
    mBitDepth = bitdepth;
    mRamp = kRampEnd;
    mProtection = {0, kProtectionFrames, kProtectionFrames};
    return 0;
}

int StereoMono::SetStereoMono(PV_Stereo_Mono_T value) {
    // Compares with the last request, not with the applied value, so repeating a request raises no
    // new flag. Asking for 1 and then 0 before either is applied does raise it, but
    // StereoMono_Apply then finds nothing to change.
    if (value == mStereoMonoRequired) return 0;
    LOGI("SetStereoMono(%d)", value);
    Set_StereoMono_Update_Flag(1);
    mStereoMonoRequired = value;
    return 0;
}

int StereoMono::Get_StereoMono_Update_Flag() { return mUpdateFlag; }

void StereoMono::Set_StereoMono_Update_Flag(int flag) {
    LOGI("Set_StereoMono_Update_Flag() flag : %d", flag);
    mUpdateFlag = flag;
}

bool StereoMono::SMTransProtect(SMTranStruct* protection, int frames) {
    return TransitionAllowed(protection, frames);
}

void StereoMono::StereoMono_Apply() {
    LOGI("StereoMono_Apply()  mStereoMono : %d , mStereoMonoRequired : %d ", mStereoMono,
         mStereoMonoRequired);
    if (mStereoMono == mStereoMonoRequired) return;
    // From 0 the fade starts with the old signal at full weight.
    mRamp = 0;
    if (mStereoMonoRequired == 1) mMode = kToMono;
    if (mStereoMonoRequired == 0) mMode = kToStereo;
    mStereoMono = mStereoMonoRequired;
}

int StereoMono::Exe(void* out, const void* in, int frames) {
    if (frames <= 0) return 0;
    ProtectedTransition(
            mProtection, Get_StereoMono_Update_Flag(), [&](SMTranStruct* p) { return SMTransProtect(p, frames); },
            [&] { StereoMono_Apply(); }, [&](int flag) { Set_StereoMono_Update_Flag(flag); });
    // The sample width is kept for the host's information; the block always runs on 32-bit
    // samples, as the interface object hands them over.
    Exe_Frame32(static_cast<int(*)[2]>(out), static_cast<const int(*)[2]>(in), frames);
    return frames;
}

template <typename Sample>
void StereoMono::Map(Sample (*out)[2], const Sample (*in)[2], int frames) {
    for (int i = 0; i < frames; ++i) {
        // Both samples are read before anything is written, so out may be the same buffer as in.
        const int32_t l = in[i][0], r = in[i][1], w = mRamp;
        // Adding as unsigned avoids signed overflow, and the shift on the signed result halves it,
        // rounding down: 5 and -8 give -3, then -2.
        const int32_t m = static_cast<int32_t>(static_cast<uint32_t>(l) + static_cast<uint32_t>(r)) >> 1;
        int32_t a = l, b = r;
        switch (mMode) {
            case kMono:
                a = b = m;
                break;
            case kToMono:
                // Each side fades from its own sample to the shared mono value, and the weights
                // add up to kRampEnd.
                a = crossfade(m, w, l, kRampEnd - w);
                b = crossfade(m, w, r, kRampEnd - w);
                break;
            case kToStereo:
                a = crossfade(m, kRampEnd - w, l, w);
                b = crossfade(m, kRampEnd - w, r, w);
                break;
            default:
                break;
        }
        out[i][0] = static_cast<Sample>(a);
        out[i][1] = static_cast<Sample>(b);
        // Once the ramp ends, the rest of the block runs in the settled mode.
        if (AdvanceRamp(mRamp)) {
            if (mMode == kToMono) mMode = kMono;
            if (mMode == kToStereo) mMode = kStereo;
        }
    }
}

void StereoMono::Exe_Frame32(int (*out)[2], const int (*in)[2], int frames) { Map(out, in, frames); }

void StereoMono::Exe_Frame16(short (*out)[2], const short (*in)[2], int frames) {
    Map(out, in, frames);
}

StereoMono_IF* StereoMono_Factory::Create() {
    LOGI("StereoMono_Factory::Create()");
    return audio_blocks::MakeBlock<StereoMono>();
}

void StereoMono_Factory::Destroy(StereoMono_IF* block) {
    LOGI("StereoMono_Factory::Destroy()");
    delete block;
}
