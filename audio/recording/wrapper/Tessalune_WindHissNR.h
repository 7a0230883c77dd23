// The spectral stage of the recording chain: a 50-percent-overlap short-time transform of both
// channels with wind suppression and hiss reduction in between, a wind detector on the time
// signal, and a smooth transition between the delayed dry signal and the processed one.
#pragma once
#include <array>
#include <cstdint>

#include "common/stage_factory.h"
#include "common/tessalune_types.h"
#include "complex_int.h"
#include "hiss/Tessalune_HissNR.h"
#include "wind/Tessalune_WindNR.h"
#include "wrapper/wind_detector.h"

typedef int Tessalune_WindHissNR_Buf_Flag_T;

class Tessalune_WindHissNR_Interface {
public:
    virtual void Init(int rate, Tessalune_WindHissNR_Buf_Flag_T flag) = 0;
    virtual void WNRMod(Tessalune_RecMode_T mode) = 0;
    virtual void WNRMicMod(Tessalune_MicLocation_T location) = 0;
    virtual void HISSMod(Tessalune_RecMode_T mode) = 0;
    virtual void HISSMicMod(Tessalune_MicLocation_T location) = 0;
    virtual void SetPar_MicBlocking_Info(Tessalune_UseMic_Info_T useMic) = 0;
    virtual void SetPar_HissNR_Level(int level) = 0;
    // Hands the hiss stage its section of the tuning array; returns the index behind it.
    virtual int SetPar_HissNR_param(int* p, int index, int count) = 0;
    virtual void Exe(StereoFrame* dst, const StereoFrame* src, int frames) = 0;
    virtual int64_t Get_CrossCorr() = 0;
    virtual int Get_WindStatus() = 0;
    virtual const char* Get_Version_WindNR() = 0;
    virtual const char* Get_Version_HissNR() = 0;
    virtual ~Tessalune_WindHissNR_Interface() = default;
};

class Tessalune_WindHissNR : public Tessalune_WindHissNR_Interface {
public:
    static constexpr int kMaxN = 512;
    static constexpr int kMaxHop = kMaxN / 2;
    static constexpr int kMaxBins = kMaxN / 2 + 1;

    Tessalune_WindHissNR();

    void Init(int rate, Tessalune_WindHissNR_Buf_Flag_T flag) override;
    void WNRMod(Tessalune_RecMode_T mode) override { wnrMode_ = static_cast<int16_t>(mode); }
    void WNRMicMod(Tessalune_MicLocation_T location) override;
    void HISSMod(Tessalune_RecMode_T mode) override;
    void HISSMicMod(Tessalune_MicLocation_T location) override;
    void SetPar_MicBlocking_Info(Tessalune_UseMic_Info_T useMic) override { useMic_ = useMic; }
    void SetPar_HissNR_Level(int level) override { hissLevel_ = level; }
    int SetPar_HissNR_param(int* p, int index, int count) override;
    void Exe(StereoFrame* dst, const StereoFrame* src, int frames) override;
    int64_t Get_CrossCorr() override { return detector_.CrossCorr(); }
    int Get_WindStatus() override { return windFlag_ ? 1 : 0; }
    const char* Get_Version_WindNR() override;
    const char* Get_Version_HissNR() override;

    int Latency() const { return running() ? hop_ : 0; }
    // Frames the stage delays its input by at rate when it runs there (one hop of the
    // transform), 0 at the rates it leaves alone.
    static int LatencyFrames(int rate);

private:
    bool running() const;
    void Init_Frame(int rate);
    static void UseFftOrder(int order);
    void Exe_Frame(StereoFrame* dst, const StereoFrame* src, int n);
    // One hop of the transform: windowing, FFT, wind and hiss processing, IFFT, overlap-add.
    void Convert2Spectrum_Exe(StereoFrame* out, const StereoFrame* in);
    void SplitSpectra();
    void JoinSpectra();

    void SmoothTransition_Init();
    void SmoothTransition_SetPar(bool on);
    void SmoothTransition_Exe(StereoFrame* out, const StereoFrame* in, int n);
    void SmoothTransition_SwitchState(int n);

    int rate_ = 48000;
    int rateIndex_ = 8;
    int order_ = 9;
    int N_ = kMaxN;
    int hop_ = kMaxHop;
    std::array<int16_t, kMaxHop> window_{};
    int16_t wnrMode_ = 0;
    int16_t hissMode_ = 0;
    Tessalune_UseMic_Info_T useMic_ = 0;
    int windStatus_ = 0;
    uint8_t windFlag_ = 0;
    int hissLevel_ = 0;

    // Time frames of both channels: the current one and the one before, swapped every hop.
    std::array<std::array<int32_t, kMaxN>, 2> bufA_{}, bufB_{};
    std::array<std::array<int32_t, kMaxN>, 2>* cur_ = &bufA_;
    std::array<std::array<int32_t, kMaxN>, 2>* prev_ = &bufB_;
    std::array<ComplexInt, kMaxBins> left_{}, right_{};

    tessalune::WindDetector detector_;

    // Smooth transition.
    int transState_ = 0;
    int transCounter_ = 0;
    bool transOn_ = false;
    std::array<StereoFrame, kMaxHop> delay_{};
    int delayPos_ = 0;
    std::array<StereoFrame, kMaxHop> scratch_{};

    // The sub-stages live inside the stage, so creating it cannot half fail.
    Tessalune_WindNR wind_;
    Tessalune_HissNR hiss_;
};

TESSALUNE_DECLARE_FACTORY(Tessalune_WindHissNR);
