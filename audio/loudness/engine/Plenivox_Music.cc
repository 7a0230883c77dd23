/*
 * Keeps one DRC tuning and one volume for each volume step and runs the tuning of the current step
 * through a MultibandChain. SetPar loads the whole table and sends the entry for mStep; Exe
 * switches entries when the caller's step changes, before it processes the block. Filters and
 * output DRC setup are shared by all steps, so a step change sends just multiband values and a
 * volume.
 */
#include "engine/Plenivox_Music.h"

#include <android/log.h>

#include "eqdrc/Plenivox_FastXdBScaler.h"
#include "factory_owner.h"

namespace {
constexpr char kTag[] = "Plenivox:Plenivox_Music";
constexpr int kSilentVolume = -100;  // step 0 is always silent
}  // namespace

Plenivox_Music::Plenivox_Music() = default;

int Plenivox_Music::Init(int, int channels) {
    mChain.SetChannels(channels);
    return 0;
}

int Plenivox_Music::SetPar(PVParamStruct_S S, PVParamStruct_H H, PVParamStruct_M* M,
                           PVParamStruct_A A) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "SetPar()");
    int volumes[kVolumeSteps];
    for (int i = 0; i < kVolumeSteps; ++i) {
        // In each row the DRC values start at column 1 and the volume sits in column 57. The
        // volume of row 0 is ignored in favour of kSilentVolume.
        mDrc[i] = plenivox::ReadMbdrcValues(&M[i][1]);
        volumes[i] = i == 0 ? kSilentVolume : M[i][57];
    }
    mChain.SetPar_AMF(&A, plenivox::MultibandChain::kAmfSections);
    mChain.SetPar_COM(S[6], S[8], S[9], S[10], S[13]);
    mChain.SetPar_HPF(H[0], H[1], H[2]);
    SetPar_DRC();
    SetPar_Volume(volumes);
    return 0;
}

void Plenivox_Music::SetPar_DRC() {
    mChain.SendDrc(mDrc[mStep]);
    int keep = 0;
    // One step with obdrcMode above 0 is enough to set keep for all. If only step 9 uses it, keep
    // is already 1 at step 3, so Exe can move to step 9 without configuring the output DRC again.
    for (const plenivox::MbdrcValues& v : mDrc) keep |= v.obdrcMode > 0 ? 1 : 0;
    mChain.ConfigureOutputDrc(keep);
}

void Plenivox_Music::SetPar_Volume(const int* volumes) {
    mChain.Scaler()->Init(mChain.Channels());
    // All steps are clamped and stored now, so Exe can send an entry directly.
    for (int i = 0; i < kVolumeSteps; ++i) mVolume[i] = plenivox::ClampVolume(volumes[i]);
    mChain.Scaler()->SetPar(mVolume[mStep], static_cast<TransitionType_T>(0));
}

int Plenivox_Music::BuffClear() {
    __android_log_print(ANDROID_LOG_INFO, kTag, "BuffClear()");
    mChain.Rebuild();
    // The rebuilt chain needs the current step's tuning again; mStep itself is unchanged.
    SetPar_DRC();
    return 0;
}

int Plenivox_Music::Exe(void* out, const void* in, int frames, int step) {
    // A step outside the sixteen tunings keeps the current one.
    if (step != mStep && step >= 0 && step < kVolumeSteps) {
        mChain.SendDrc(mDrc[step]);
        mChain.Scaler()->SetPar(mVolume[step], static_cast<TransitionType_T>(0));
        mStep = step;
    }
    return mChain.Exe(static_cast<int*>(out), static_cast<const int*>(in), frames);
}

Plenivox_Music_IF* Plenivox_Music_Factory::Create() {
    return audio_blocks::MakeBlock<Plenivox_Music>();
}

void Plenivox_Music_Factory::Destroy(Plenivox_Music_IF* engine) {
    delete engine;
}
