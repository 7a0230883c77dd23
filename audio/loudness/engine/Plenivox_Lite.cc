/*
 * Processes audio in chunks through the EQDRC block and then the volume scaler, both created in
 * the constructor. SetPar unpacks H and F, stores the EQDRC settings and sends them on; BuffClear
 * replaces the EQDRC with a fresh one and replays those stored settings. Init must run before
 * SetPar, because the scaler is initialised with the stored channel count.
 */
#include "engine/Plenivox_Lite.h"

#include <algorithm>

#include <android/log.h>

#include "common/chunks.h"
#include "engine/mbdrc_values.h"
#include "eqdrc/Plenivox_EQDRC.h"
#include "eqdrc/Plenivox_FastXdBScaler.h"
#include "factory_owner.h"

namespace {
constexpr char kTag[] = "Plenivox:Plenivox_Lite";
}  // namespace

Plenivox_Lite::Plenivox_Lite() {
    mEqdrc.reset(Plenivox_EQDRC_Factory::Create());
    mScaler.reset(Plenivox_FastXdBScaler_Factory::Create());
}

int Plenivox_Lite::Init(int depth, int channels) {
    mDepth = depth;
    mChannels = channels == 2 ? 2 : 1;
    mEqdrc->Init(depth, mChannels);
    return 0;
}

int Plenivox_Lite::SetPar(PVParamStruct_S, PVParamStruct_H H, PVParamStruct_F F) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "SetPar()");
    int gains[10];
    // F[0] is the equaliser switch, F[1] to F[10] the ten band gains, F[11] to F[15] the DRC
    // settings and F[16] the volume.
    std::copy(&F[1], &F[1] + 10, gains);
    SetPar_EQDRC(H[0], H[1], F[0], gains, F[11], F[12], F[13], F[14], F[15]);
    SetPar_Volume(F[16]);
    return 0;
}

void Plenivox_Lite::SetPar_EQDRC(int hpOn, int hpCutoff, int eqOn, int* gains, int drcOn, int E,
                                 int L, int a, int b) {
    mHpOn = hpOn, mHpCutoff = hpCutoff, mEqOn = eqOn, mDrcOn = drcOn, mDrcGain = E, mDrcLimit = L;
    mSpare[0] = a, mSpare[1] = b;
    // The gains must be copied before the call below: the array in SetPar ends with that function,
    // while the EQDRC goes on reading through the pointer it is given.
    std::copy(gains, gains + mEqGains.size(), mEqGains.begin());
    mEqdrc->SetPar(mHpOn, mHpCutoff, mEqOn, mEqGains.data(), mDrcOn, mDrcGain, mDrcLimit, a, b);
}

void Plenivox_Lite::SetPar_Volume(int dB) {
    mVolume = plenivox::ClampVolume(dB);
    // Init precedes SetPar so that the target level is not set on a scaler with an old channel
    // count.
    mScaler->Init(mChannels);
    mScaler->SetPar(mVolume, static_cast<TransitionType_T>(0));
}

int Plenivox_Lite::BuffClear() {
    __android_log_print(ANDROID_LOG_INFO, kTag, "BuffClear()");
    // A new block starts without the old signal history. The scaler is kept, so the volume carries
    // on.
    mEqdrc.reset(Plenivox_EQDRC_Factory::Create());
    if (!Complete()) return -1;  // out of memory: Exe passes frames through until a clear succeeds
    // Same order as at start-up: depth and channels first, then the parameters.
    Init(mDepth, mChannels);
    mEqdrc->SetPar(mHpOn, mHpCutoff, mEqOn, mEqGains.data(), mDrcOn, mDrcGain, mDrcLimit, mSpare[0],
                   mSpare[1]);
    return 0;
}

int Plenivox_Lite::Exe(void* out, const void* in, int frames) {
    int* dst = static_cast<int*>(out);
    const int* src = static_cast<const int*>(in);
    return plenivox::ForEachChunk(frames, kChunkFrames, [&](int done, int n) {
        // done counts frames while the pointers count ints, so a stereo chunk starting at frame
        // 256 begins at int 512.
        Exe_Frame(dst + done * mChannels, src + done * mChannels, n);
    });
}

// The EQDRC block reads its whole input into its ring before writing any output, so it can
// take the caller's buffers directly (in place or not); the scaler then works in place.
void Plenivox_Lite::Exe_Frame(int* out, const int* in, int frames) {
    // Without both blocks the input still reaches the output, and in-place buffers need no copy.
    if (!Complete()) {
        if (out != in) std::copy(in, in + frames * mChannels, out);
        return;
    }
    mEqdrc->Exe(out, in, frames);
    mScaler->Exe(out, out, frames, 1);
}

Plenivox_Lite_Interface* Plenivox_Lite_Factory::Create() {
    return audio_blocks::MakeBlock<Plenivox_Lite>();
}

void Plenivox_Lite_Factory::Destroy(Plenivox_Lite_Interface* engine) {
    delete engine;
}
