/*
 * Runs one multiband tuning through a MultibandChain and moves its volume between two levels as
 * the device motion changes. SetPar passes the filter settings on and keeps the DRC values and
 * both volumes, because BuffClear, Exe and SetMotion send them again later. Init should come
 * before SetPar, since the scaler is set up with the chain's channel count.
 */
#include "engine/Plenivox_Legacy.h"

#include <android/log.h>

#include "eqdrc/Plenivox_FastXdBScaler.h"
#include "factory_owner.h"

namespace {
constexpr char kTag[] = "Plenivox:Plenivox_Legacy";
constexpr int kRampShort = 0;  // 1024-sample volume ramp
constexpr int kRampLong = 1;   // 16384-sample volume ramp
}  // namespace

Plenivox_Legacy::Plenivox_Legacy() = default;

int Plenivox_Legacy::Init(int, int channels) {
    mChain.SetChannels(channels);
    return 0;
}

int Plenivox_Legacy::SetPar(PVParamStruct_S S, PVParamStruct_H H, PVParamStruct_L L,
                            PVParamStruct_A A) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "SetPar()");
    mChain.SetPar_AMF(&A, plenivox::MultibandChain::kAmfSections);
    mChain.SetPar_COM(S[7], S[8], S[9], S[10], S[13]);
    mChain.SetPar_HPF(H[0], H[1], H[2]);
    SetPar_DRC(L);
    // The volume fields are not adjacent in meaning: L[56] is the level for motion 1, L[57] the
    // level for motion 0, and S[12] switches the following of motion.
    SetPar_Volume(L[56], S[12], L[57]);
    return 0;
}

void Plenivox_Legacy::SetPar_DRC(const PVParamStruct_L& L) {
    mDrc = plenivox::ReadMbdrcValues(&L[0]);
    mObdrcKeep = L[51];
    SendDrc();
}

void Plenivox_Legacy::SendDrc() {
    mChain.SendDrc(mDrc);
    mChain.ConfigureOutputDrc(mObdrcKeep);
}

void Plenivox_Legacy::SetPar_Volume(int motionVolume, int onOff, int restVolume) {
    mSetMotion_OnOff = onOff;
    mMotionVolume = plenivox::ClampVolume(motionVolume);
    mRestVolume = plenivox::ClampVolume(restVolume);
    Plenivox_FastXdBScaler_Interface* scaler = mChain.Scaler();
    // The scaler is initialised before it gets its target, so the level below is set on a scaler
    // that already has the right channel count.
    scaler->Init(mChain.Channels());
    // With following off, the motion volume applies whatever mMotion holds, and the short ramp is
    // used.
    if (onOff != 1) {
        scaler->SetPar(mMotionVolume, static_cast<TransitionType_T>(kRampShort));
    } else if (mMotion == 1) {
        scaler->SetPar(mMotionVolume, static_cast<TransitionType_T>(kRampLong));
    } else if (mMotion == 0) {
        scaler->SetPar(mRestVolume, static_cast<TransitionType_T>(kRampLong));
    }
}

int Plenivox_Legacy::SetMotion(int motion) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "SetMotion( %d ) , mSetMotion_OnOff : %d", motion,
                        mSetMotion_OnOff);
    // While following is off the new motion is not even stored, so switching it on later starts
    // from the last motion accepted, or from 1 if there was none.
    if (motion == mMotion || mSetMotion_OnOff != 1) return 0;
    if (motion == 1 || motion == 0) {
        const int volume = motion == 1 ? mMotionVolume : mRestVolume;
        __android_log_print(ANDROID_LOG_INFO, kTag,
                            "volume change by motion ( motionInfo :%d volume : %d)", motion,
                            volume);
        mChain.Scaler()->SetPar(volume, static_cast<TransitionType_T>(kRampLong));
    }
    // Values other than 0 and 1 are stored without a volume change. After 0, 5, 0 the rest volume
    // is therefore sent a second time.
    mMotion = motion;
    return 0;
}

int Plenivox_Legacy::BuffClear() {
    __android_log_print(ANDROID_LOG_INFO, kTag, "BuffClear()");
    mChain.Rebuild();
    // The rebuilt chain gets the stored DRC values and output DRC setting again; filters and
    // volume are not sent from here.
    SendDrc();
    return 0;
}

int Plenivox_Legacy::Exe(void* out, const void* in, int frames, int step) {
    // There is a single tuning, so a new step selects nothing: it only sends the same multiband
    // values again, without touching the output DRC or the volume.
    if (step != mPreviousStep) {
        mChain.SendDrc(mDrc);
        mPreviousStep = step;
    }
    return mChain.Exe(static_cast<int*>(out), static_cast<const int*>(in), frames);
}

Plenivox_Legacy_IF* Plenivox_Legacy_Factory::Create() {
    return audio_blocks::MakeBlock<Plenivox_Legacy>();
}

void Plenivox_Legacy_Factory::Destroy(Plenivox_Legacy_IF* engine) {
    delete engine;
}
