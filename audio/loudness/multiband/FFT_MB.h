// Multiband loudness stage of the Legacy and Music engines: high-pass, pre-DRC, multiband
// dynamics (allpass crossover bank and/or FFT-designed filtered-X bands) and output dynamics,
// per hop of 256 samples.
#pragma once

#include <array>
#include <cstdint>

#include "common/half_ring.h"
#include "drc/Plenivox_DRC_classic.h"
#include "filter/Filter.h"
#include "multiband/band_weights.h"
#include "multiband/emqf_kernels.h"
#include "padrc/PADRC.h"
#include "complex_int.h"
#include "factory_owner.h"

// Channel selector of GetSpectrumMag: 1 the second channel, anything else the first.
enum CHNUM_T : int { kChannelFirst = 0, kChannelSecond = 1 };

class Plenivox_FFT_MB_Interface {
public:
    virtual int Init(int rate, int channels, int shift) = 0;
    virtual int Exe(int* out, int* in, int frames) = 0;
    virtual int SetPar_HPF(int enable, int cutoff, int, int delay) = 0;
    virtual int SetPar_MBDRC(int enable, int* G, int* L, int* attack, int* release, int,
                             int curveType, int mode) = 0;
    virtual int SetPar_OBDRC(int mode, int b, int c, int attack, int release, int f, int g,
                             int h) = 0;
    virtual int SetPar_PADRC(int, int) = 0;
    virtual int SetPar_PreDRC_Mode(int mode) = 0;
    virtual int Configure_OBDRC(int keepOutputDrc, int dropLimiter) = 0;
    virtual int Exe_Buffered(int* out, int* in, int frames) = 0;
    virtual const char* Get_Version() = 0;
    virtual ~Plenivox_FFT_MB_Interface() = default;
};

class Plenivox_FFT_MB : public Plenivox_FFT_MB_Interface {
public:
    static constexpr int kN = 512;            // FFT size at 48 kHz
    static constexpr int kHop = kN / 2;       // frames per processing hop
    static constexpr int kBins = kN / 2 + 1;  // bins of a real spectrum
    static constexpr int kMaxMonoDelay = 16;
    static constexpr int kEmqfBands = 3;
    static constexpr int kFilteredXBands = plenivox::kFilteredXBands;
    static constexpr int kMbdrcValues = 12;  // entries of each SetPar_MBDRC array

    Plenivox_FFT_MB();
    ~Plenivox_FFT_MB() override = default;
    // Whether the blocks made at construction were all made (some are released later by
    // the tuning and made again when it asks for them).
    bool Complete() const {
        for (const auto& f : mHpf) {
            if (!f) return false;
        }
        return mOutputDrc && mLimiter && mPreDrc && mOutputDrc2 && mPadrc;
    }

    int Init(int rate, int channels, int shift) override;
    int Exe(int* out, int* in, int frames) override;
    int SetPar_HPF(int enable, int cutoff, int, int delay) override;
    int SetPar_MBDRC(int enable, int* G, int* L, int* attack, int* release, int, int curveType,
                     int mode) override;
    int SetPar_OBDRC(int mode, int b, int c, int attack, int release, int f, int g, int h) override;
    int SetPar_PADRC(int, int) override;
    int SetPar_PreDRC_Mode(int mode) override;
    int Configure_OBDRC(int keepOutputDrc, int dropLimiter) override;
    int Exe_Buffered(int* out, int* in, int frames) override;
    const char* Get_Version() override;

    ComplexInt* GetSpectrumMag(CHNUM_T ch);
    // Target band gains (Q15) from 64-bit band powers and the bands' curves.
    void SetBandGain(int32_t* gains, const int64_t* powers, const GainCurve_T* curves, int count);
    static void CalcGainCurveTable(const int* G, const int* L, int, int, int count, int type,
                                   GainCurve_T* curves);
    void FILX_MBDRC_SetPar(int enable, const int* G, const int* L, const int* attack,
                           const int* release, int count, int curveType);
    void EMQF_MBDRC_SetPar(int enable, const int* G, const int* L, const int* attack,
                           const int* release, int count, int curveType);
    void SpectralProcessing_Init();

    // Filtered-X path (filtered_x.cc).
    void filteredX_mono(int* out, int* in);
    void filteredX_stereo(int (*out)[2], int (*in)[2]);
    void real_fft_mono(ComplexInt* out, int* in, int N);
    void real_ifft_mono(int* out, ComplexInt* in, int N);
    void SpectralProcessing_mono(ComplexInt* response, ComplexInt* spectrum);
    void SpectralProcessing_stereo(ComplexInt* response, ComplexInt* left, ComplexInt* right);

    // Allpass-bank path (emqf.cc).
    void emqf_mono(int* out, int* in);
    void emqf_stereo(int (*out)[2], int (*in)[2]);
    void Analysis_Bank(int (*bands)[kHop], int* in, int (*state)[kEmqfStateWords], int n,
                       long long* powers);
    void Synthesis_Bank(int* out, int (*bands)[kHop], int (*state)[kEmqfSynthesisStateWords],
                        int n);
    // One crossover (0 or 1) on n samples: returns the power of the low band.
    long long AP_filter_pair(int* low, int* high, const int* in, int crossover, int* state, int n);
    // out = branch 0 of the crossover applied to `lower`, plus `band` under its gain ramp.
    void AP_filter_add(int* out, const int* band, const int* lower, int crossover, int* state,
                       int n, int band_index);
    void emqf_band_processing_mono(int (*bands)[kHop], long long* powers, int n);
    void emqf_band_processing_stereo(int (*left)[kHop], int (*right)[kHop], long long* powersLeft,
                                     long long* powersRight, int n);

private:
    struct FilteredXBand {
        GainCurve_T curve{};
        int gainDb = 0;
        int32_t gain = 32768;   // G, Q15 linear
        int32_t limit = 32768;  // L, Q15 linear
        int16_t attack = 0;     // Q15 smoothing coefficients per hop
        int16_t release = 0;
        int32_t smoothed = 32768;
        int64_t ceiling = 0;  // Q15 linear level of the curve's last output point
    };
    struct EmqfBand {
        GainCurve_T curve{};
        int32_t gain = 32768;     // G, Q15 linear
        int32_t limit = 1 << 23;  // L, Q23 linear
        int16_t attack = 0;
        int16_t release = 0;
        int32_t smoothed = 46286;  // +3 dB, so the bank opens gently
        int32_t previous = 32768;  // smoothed gain of the previous hop
        int32_t applied = 32768;   // gain reached at the end of the previous hop
        int32_t rampStart = 0;     // Q24
        int32_t rampStep = 0;
        int gainDb = 0;  // G as given, for the curve type -1 rule
    };
    template <typename Band, size_t Count>
    void SetBands(std::array<Band, Count>& bands, const int* G, const int* L, const int* attack,
                  const int* release, int count, int curveType, double limitUnity);

    void BufInit(int channels);
    int BufProc(int* out, int* in, int frames);
    int PUSHbuf(const int* in, int words);
    void POPbuf(int* out, int words);
    void ProcessHop(int* hop);
    void RunFilteredX(int* hop);
    void DesignTaps();
    void ApplyTaps(int* out, const int* history, int channels, bool newFilter);
    void SmoothAndRespond(ComplexInt* response, const int64_t* powers);
    void EmqfGains(const int64_t* meanSquares, const int32_t* peaks, int n);
    int32_t EmqfTarget(const EmqfBand& band, int64_t rms, int64_t cap) const;
    void ResetOutputDrc();
    void ResetLimiter();

    // Configuration.
    int mChannels = 2;
    int mRate = 48000;
    int mOrder = 9;
    int mShift = 0;
    int mMode = -1;  // -1 hybrid, 1 filtered-X
    int mMbdrcEnable = 0;
    int mCurveType = 2;
    int mFilteredXBands = kFilteredXBands;
    int mPreDrcBoost = 0;
    int mObdrcMode = 0;
    std::array<int, 8> mObdrc{0, 0, 0, 0, 0, 0, 0, 0};  // last SetPar_OBDRC arguments

    // Owned blocks.
    audio_blocks::FactoryOwner<Plenivox_DRC_classic_Interface, &Plenivox_DRC_classic_Factory::Destroy> mOutputDrc;  // OBDRC mode 1
    audio_blocks::FactoryOwner<Plenivox_DRC_classic_Interface, &Plenivox_DRC_classic_Factory::Destroy> mLimiter;
    audio_blocks::FactoryOwner<Plenivox_DRC_classic_Interface, &Plenivox_DRC_classic_Factory::Destroy> mPreDrc;
    audio_blocks::FactoryOwner<Plenivox_DRC_classic_Interface, &Plenivox_DRC_classic_Factory::Destroy> mOutputDrc2;  // OBDRC mode 2
    audio_blocks::FactoryOwner<Plenivox_PADRC_Interface, &Plenivox_PADRC_Factory::Destroy> mPadrc;
    std::array<audio_blocks::FactoryOwner<Filter, &Filter_Factory::Destroy>, 4> mHpf;  // two sections before, two after

    // High-pass.
    int mHpfEnable = 0;
    int mHpfCoeffs[2][5] = {};
    int mMonoDelay = 0;

    // Hop buffers.
    std::array<int32_t, 2 * kHop + kMaxMonoDelay> mWork{};
    std::array<int16_t, kHop> mWindow{};
    std::array<int32_t, 512> mTapWindow{};
    int32_t mFrames[2][2][kN] = {};  // [buffer][channel]
    int mCurrentFrame = 0;
    ComplexInt mSpectra[2][kBins] = {};
    ComplexInt mResponse[kBins] = {};
    int32_t mTaps[2][kN] = {};
    int mCurrentTaps = 0;
    int32_t mHistory[3 * kHop * 2] = {};
    int mToggle = 0;
    int32_t mRe[kN] = {};
    int32_t mIm[kN] = {};

    std::array<FilteredXBand, kFilteredXBands> mFx{};
    std::array<EmqfBand, kEmqfBands> mEmqf{};
    int mEmqfCurveType = 2;
    int32_t mEmqfBandBuf[2][kEmqfBands][kHop] = {};
    int32_t mAnalysisState[2][2][kEmqfStateWords] = {};
    int32_t mSynthesisState[2][1][kEmqfSynthesisStateWords] = {};
    int32_t mDcState[2][2] = {};  // per channel: x[n-1], y[n-1]

    // Ring buffer of Exe_Buffered: two halves of one hop each.
    plenivox::HalfRing<4 * kHop> mRing;
};

class Plenivox_FFT_MB_Factory {
public:
    static Plenivox_FFT_MB_Interface* Create();
    static void Destroy(Plenivox_FFT_MB_Interface* mb);
};
