/*
 * Holds at most one engine, chosen by the mode given to the constructor, and routes each call to
 * it. SetPar keeps the enable fields of S, and Exe tests them on each block: processing needs S[0]
 * and the engine's own field to equal 1, otherwise the input is copied to the output. Init has to
 * come before Exe, since the copy takes its frame size from the channel count stored there. Until
 * the first SetPar the fields are 0, so audio passes through unchanged.
 */
#include "engine/Plenivox_Base.h"

#include <algorithm>
#include <cstring>

#include <android/log.h>

#include "engine/Plenivox_Legacy.h"
#include "engine/Plenivox_Lite.h"
#include "engine/Plenivox_Music.h"
#include "factory_owner.h"

namespace {
constexpr char kTag[] = "Plenivox_Base";
constexpr char kBadMode[] = "Plenivox(Mode) needs right input parameter!";
}  // namespace

// An unknown mode is only logged. The object stays usable without an engine, and its Exe calls
// copy.
Plenivox_Base::Plenivox_Base(int mode) : mMode(mode) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "Plenivox_Base(Mode : %d)", mode);
    switch (mode) {
        case kModeLite: mLite.reset(Plenivox_Lite_Factory::Create()); break;
        case kModeMusic: mMusic.reset(Plenivox_Music_Factory::Create()); break;
        case kModeLegacy: mLegacy.reset(Plenivox_Legacy_Factory::Create()); break;
        default: __android_log_print(ANDROID_LOG_ERROR, kTag, kBadMode); break;
    }
}

Plenivox_Base::~Plenivox_Base() {
    __android_log_print(ANDROID_LOG_INFO, kTag, "~Plenivox()");
}

bool Plenivox_Base::HasEngine() const {
    return mLite || mMusic || mLegacy;
}

int Plenivox_Base::Init(PV_BitDepth_T depth, int channels) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "Init(%d)", depth);
    mDepth = depth;
    // Any count other than 2 is treated as mono, so the engine and Copy agree on the frame size.
    mChannels = channels == 2 ? 2 : 1;
    if (mLite) mLite->Init(depth, mChannels);
    if (mMusic) mMusic->Init(depth, mChannels);
    if (mLegacy) mLegacy->Init(depth, mChannels);
    if (!HasEngine()) __android_log_print(ANDROID_LOG_ERROR, kTag, kBadMode);
    return 0;
}

int Plenivox_Base::SetMotion(int motion) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "SetMotion( %d )", motion);
    // Motion matters to the legacy engine alone; in the other modes the call has no effect.
    if (mLegacy) mLegacy->SetMotion(motion);
    return 0;
}

int Plenivox_Base::SetPar(PVParamStruct_S S, PVParamStruct_H H, PVParamStruct_F F,
                          PVParamStruct_L L, PVParamStruct_M* M, PVParamStruct_A A1,
                          PVParamStruct_A A2) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "SetPar()");
    // These are stored before the engine is looked at, so they take effect even if no tuning is
    // forwarded below.
    mS0 = S[0], mS5 = S[5], mS6 = S[6], mS7 = S[7];
    if (mLite) {
        mLite->SetPar(S, H, F);
    } else if (mMusic && M != nullptr) {
        mMusic->SetPar(S, H, M, A1);
    } else if (mLegacy) {
        mLegacy->SetPar(S, H, L, A2);
    } else if (!HasEngine()) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, kBadMode);
    }
    return 0;
}

int Plenivox_Base::BuffClear() {
    __android_log_print(ANDROID_LOG_INFO, kTag, "BuffClear()");
    // The engine's own result is not passed on; the return value here is 0 in each case.
    if (mLite) mLite->BuffClear();
    if (mMusic) mMusic->BuffClear();
    if (mLegacy) mLegacy->BuffClear();
    if (!HasEngine()) __android_log_print(ANDROID_LOG_ERROR, kTag, "BuffClear() unknown mode");
    return 0;
}

int Plenivox_Base::Copy(void* out, const void* in, int frames) const {
    if (frames > 0 && out != in) {
        // memmove allows the two buffers to overlap. Samples are 32-bit words whatever the depth:
        // 100 stereo frames are 800 bytes.
        std::memmove(out, in, sizeof(int) * static_cast<size_t>(frames) * mChannels);
    }
    return std::max(frames, 0);
}

int Plenivox_Base::Exe(void* out, const void* in, int frames, int step) {
    if (frames <= 0) return 0;
    // The lite engine has no volume steps, so step is dropped and the shorter overload tests S[5].
    if (mMode == kModeLite) return Exe(out, in, frames);
    if (mMusic && mS0 == 1 && mS6 == 1) return mMusic->Exe(out, in, frames, step);
    if (mLegacy && mS0 == 1 && mS7 == 1) return mLegacy->Exe(out, in, frames, step);
    // Disabled, or no engine for an unknown mode: the host still gets its audio back.
    return Copy(out, in, frames);
}

int Plenivox_Base::Exe(void* out, const void* in, int frames) {
    if (frames <= 0) return 0;
    // In music and legacy modes mLite is empty, so this overload copies; those engines run only
    // through the overload with a step.
    if (mLite && mS0 == 1 && mS5 == 1) return mLite->Exe(out, in, frames);
    return Copy(out, in, frames);
}

Plenivox_Base_IF* Plenivox_Base_Factory::Create(int mode) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "Plenivox_Base_Factory::Create(%d)", mode);
    return audio_blocks::MakeBlock<Plenivox_Base>(mode);
}

void Plenivox_Base_Factory::Destroy(Plenivox_Base_IF* holder) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "Plenivox_Base_Factory::Destroy()");
    // The virtual destructor of the interface makes this reach Plenivox_Base, whose owners then
    // release the engine.
    delete holder;
}
