// The processing chain shared by the Music and Legacy engines: pre-DRC, AMF biquads, the
// multiband engine, the volume scaler and saturation to 24 bits, with their common setup.
#pragma once

#include <array>

#include "drc/Plenivox_DRC_classic.h"
#include "engine/mbdrc_values.h"
#include "engine/pv_params.h"
#include "eqdrc/Plenivox_FastXdBScaler.h"
#include "filter/Filter.h"
#include "multiband/FFT_MB.h"
#include "factory_owner.h"

namespace plenivox {

class MultibandChain {
public:
    static constexpr int kChunkFrames = 256;
    static constexpr int kAmfSections = 8;

    // `preDrcMode` is the held-peak mode the pre-DRCs run in when placed (4 Legacy, 3 Music).
    explicit MultibandChain(int preDrcMode);
    ~MultibandChain() = default;
    MultibandChain(const MultibandChain&) = delete;
    MultibandChain& operator=(const MultibandChain&) = delete;

    // Whether every block of the chain was made (they are made again on a rebuild).
    bool Complete() const {
        for (const auto& f : mAmfFilters) {
            if (!f) return false;
        }
        return mPreDrc && mMb && mScaler;
    }

    void SetChannels(int channels) { mChannels = channels; }
    int Channels() const { return mChannels; }

    // Common setup from S: enable, placement of the pre-DRCs (S9), curve knee (S10) and
    // multiband mode (S13).
    void SetPar_COM(int enable, int, int placement, int knee, int mbMode);
    void SetPar_PreDRC(int, int boost, int knee);
    void SetPar_HPF(int enable, int cutoff, int delay);
    void SetPar_AMF(const PVParamStruct_A* a, int count);
    // Sends one tuning's multiband and output dynamics values and the pre-DRC curve.
    void SendDrc(const MbdrcValues& v);
    void ConfigureOutputDrc(int keep);
    Plenivox_FastXdBScaler_Interface* Scaler() { return mScaler.get(); }

    // Releases and rebuilds the AMF filters, multiband engine and pre-DRC with cleared state and
    // re-applies the stored setup (the DRC values are the caller's to re-send).
    void Rebuild();
    // Processes frames in chunks of at most 256 frames; returns frames.
    int Exe(int* out, const int* in, int frames);

    int Enable() const { return mEnable; }
    int MultibandMode() const { return mMbMode; }
    int Knee() const { return mKnee; }

private:
    void CreateBlocks();
    void ReleaseBlocks();
    void ApplyCommon();
    void AMF_Exe(int* data, int frames, int channels);
    void Exe_Frame(int* out, const int* in, int frames);

    const int mPlacedMode;
    int mChannels = 1;
    int mEnable = 0;
    int mCurveType = 2;
    int mPlacement = 0;
    int mKnee = 0;
    int mMbMode = 0;
    int mPreDrcMode = 0;
    int mMbPreDrcMode = 0;
    int mHpf[3] = {};
    PVParamStruct_A mAmf{};
    int mAmfCount = 0;
    int mAmfCoeffs[kAmfSections][5] = {};
    std::array<audio_blocks::FactoryOwner<Filter, &Filter_Factory::Destroy>, kAmfSections> mAmfFilters;
    audio_blocks::FactoryOwner<Plenivox_DRC_classic_Interface, &Plenivox_DRC_classic_Factory::Destroy> mPreDrc;
    GainCurve_T mPreDrcCurve{};
    audio_blocks::FactoryOwner<Plenivox_FFT_MB_Interface, &Plenivox_FFT_MB_Factory::Destroy> mMb;
    audio_blocks::FactoryOwner<Plenivox_FastXdBScaler_Interface, &Plenivox_FastXdBScaler_Factory::Destroy> mScaler;
    int mWork[2 * kChunkFrames] = {};
};

}  // namespace plenivox
