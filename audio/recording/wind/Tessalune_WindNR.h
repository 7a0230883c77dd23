// Wind noise suppression on the short-time spectra of the wind and hiss stage.
#pragma once
#include <array>
#include <cstdint>

#include "common/stage_factory.h"
#include "common/tessalune_types.h"
#include "complex_int.h"

class Tessalune_WindNR_Interface {
public:
    virtual int Init(int N, int rate) = 0;
    virtual int SetPar(int windValue, Tessalune_UseMic_Info_T useMic) = 0;
    virtual int SetMicMod(Tessalune_MicLocation_T location) = 0;
    virtual int GetPar_NowProcessing() = 0;
    virtual int Exe(ComplexInt* left, ComplexInt* right) = 0;
    virtual const char* Get_Version() = 0;
    virtual ~Tessalune_WindNR_Interface() = default;
};

class Tessalune_WindNR : public Tessalune_WindNR_Interface {
public:
    static constexpr int kMaxBins = 257;  // N / 2 + 1 for the largest frame, N = 512

    Tessalune_WindNR();
    int Init(int N, int rate) override;
    int SetPar(int windValue, Tessalune_UseMic_Info_T useMic) override;
    int SetMicMod(Tessalune_MicLocation_T location) override;
    int GetPar_NowProcessing() override { return 0; }
    int Exe(ComplexInt* left, ComplexInt* right) override;
    const char* Get_Version() override;

    // Read-outs for tests and diagnostics.
    int TargetLevel() const { return target_; }
    int CurrentLevel() const { return level_; }
    int Fade() const { return fade_; }
    int Band() const { return band_; }
    int UpperSpreadThreshold() const { return spreadHigh_; }

    void SmoothTransition_Level_Control();
    void Exe_stereo(ComplexInt* left, ComplexInt* right);
    void Exe_mono(ComplexInt* spectrum);
    void Init_mono();
    void SpectralProcessing_max_tracking();

private:
    // Previous output bin and the unit phase vectors of the last two frames, per channel.
    struct PhaseState {
        std::array<ComplexInt, kMaxBins> out;
        std::array<int16_t, kMaxBins> u1re, u1im, u2re, u2im;
    };

    int Bins() const { return N_ / 2 + 1; }
    void LowBandShelf(ComplexInt* spectrum) const;
    void UpdateStereoPowers(const ComplexInt* left, const ComplexInt* right);
    void UpdatePhaseSpread(int64_t peak);
    void UpdateHighBandVariation(const ComplexInt* left, const ComplexInt* right);
    int32_t CoherenceAllowance() const;
    void SuppressBins(ComplexInt* left, ComplexInt* right, int32_t allowance);

    void MonoPowers(const ComplexInt* spectrum);
    void MonoMarks();
    void MonoGains(ComplexInt* spectrum);

    // Level state.
    int N_ = 512;
    int rate_ = 48000;
    int H_ = 187;  // hops in one second: the hold time of the wind counters
    int K_ = 42;   // bins below 4 kHz
    int c1_ = 0, c2_ = 0;
    int wind_ = 0, prevWind_ = 0;
    int target_ = 0, level_ = 0;
    int fade_ = 0, band_ = 3;
    Tessalune_UseMic_Info_T useMic_ = 0;
    int16_t micLocation_ = 0;

    // Stereo state (the power arrays double as the mono current and smoothed powers).
    std::array<int64_t, kMaxBins> powL_{}, powR_{}, crossRe_{}, crossIm_{};
    std::array<int32_t, kMaxBins> normL_{}, normR_{}, normXRe_{}, normXIm_{};
    std::array<int32_t, kMaxBins> prevPhase_{};
    int32_t spread_ = 0;
    static constexpr int kRing = 200;  // high-band values kept: about one second of hops
    std::array<int64_t, kRing> ring_{};
    int64_t ringSum_ = 0;
    int ringCount_ = 0;
    int ringPos_ = 0;
    int32_t spreadLow_ = 2457, spreadHigh_ = 5734, allowanceMax_ = 1126;
    PhaseState phaseL_{}, phaseR_{};

    // Mono state.
    static constexpr int kMaxBlocks = 5;
    static constexpr int kBlockFrames = 10;
    std::array<int32_t, kMaxBins> magnitude_{};
    std::array<std::array<int32_t, kMaxBins>, kMaxBlocks> maxBlocks_{};
    int blockFrame_ = 0;
    int currentBlock_ = 0;
    std::array<int32_t, kMaxBins> maxTracked_{};
    std::array<int32_t, kMaxBins> levelDb_{};
    std::array<int64_t, kMaxBins> smoothedDbPrev_{};
    std::array<uint8_t, kMaxBins> rawMarks_{}, cleanMarks_{}, marks_{}, prevMarks_{};
    std::array<int32_t, kMaxBins> mask_{};
};

TESSALUNE_DECLARE_FACTORY(Tessalune_WindNR);
