// Predictive peak limiter: a limiter whose ceiling is raised by an over-gain of 0 to 10 dB that a
// small network predicts from spectral and amplitude statistics of the signal.
#pragma once

#include <array>
#include <cstdint>

#include "complex_int.h"

class Plenivox_PADRC_Interface {
public:
    virtual int Init(int rate, int channels) = 0;
    virtual int SetPar(int enable, int limit_dB, int, int attack_us, int release_us, int) = 0;
    virtual int Exe(int* out, const int* in, int frames) = 0;
    virtual int SpectrumPreprocess(ComplexInt* left, ComplexInt* right, ComplexInt* weights, int,
                                   int delayHops) = 0;
    virtual const char* Get_Version() = 0;
    virtual ~Plenivox_PADRC_Interface() = default;
};

class Plenivox_PADRC : public Plenivox_PADRC_Interface {
public:
    static constexpr int kHop = 256;         // frames analysed per block
    static constexpr int kFrame = 2 * kHop;  // analysis frame: previous and current hop
    static constexpr int kBins = kHop + 1;   // dB values kept per spectrum slot
    static constexpr int kFeatures = 40;

    Plenivox_PADRC();
    int Init(int rate, int channels) override;
    int SetPar(int enable, int limit_dB, int, int attack_us, int release_us, int) override;
    int Exe(int* out, const int* in, int frames) override;
    int SpectrumPreprocess(ComplexInt* left, ComplexInt* right, ComplexInt* weights, int,
                           int delayHops) override;
    const char* Get_Version() override;

    // Over-gain in dB for one block of kHop samples (frames); advances the analysis history.
    float Get_overgain(const int* in);
    float Get_overgain(const int (*in)[2]);
    // The feature vector of the last analysis (first channel's statistics in stereo).
    const int32_t* Features() const { return mFeatures[0].data(); }

    void amplify_predict(int* out, const int* in, int samples);
    void amplify_predict(int (*out)[2], const int (*in)[2], int frames);
    void real_fft_mono(ComplexInt* out, const int* in);
    int gotSP_ComputePowerSpectrum(int* out, const ComplexInt* spectrum, const ComplexInt* weights,
                                   int);
    void FreqAnalysis_Init();

private:
    using Frame = std::array<int32_t, kFrame>;
    using Slot = std::array<int32_t, kBins>;

    int ApplyGain(int* out, const int* in, int frames, float overgain);
    float ChannelOvergain(int ch, const int32_t* windowed, int32_t norm);
    void AmplitudeHistogram(const int32_t* amplitudes, int stride);
    int32_t NormalisationFactor(const int32_t* windowed) const;

    int mChannels = 1;
    int mRate = 48000;
    bool mEnable = false;
    int32_t mAttack = 0;
    int32_t mRelease = 0;
    int64_t mLimitGain = 0;
    int64_t mSmoothed = 0;
    int64_t mPrevSmoothed = 0;
    int64_t mApplied = 0;

    std::array<int32_t, 4800> mDelay{};
    int mDelayPos = 0;
    int mDelayLength = -1;

    std::array<Frame, 2> mFrame{};  // per channel, input >> 8
    std::array<int32_t, kFrame> mRe{};
    std::array<int32_t, kFrame> mIm{};
    std::array<ComplexInt, kFrame> mSpectrum{};
    std::array<std::array<Slot, 3>, 2> mHistory{};
    int mCurrentSlot = 0;
    int mAnalysisSlot = 0;
    std::array<std::array<int32_t, kFeatures>, 2> mFeatures{};
    std::array<int, 2> mStrongestBin{};
    bool mSpectrumSupplied = false;
};

class Plenivox_PADRC_Factory {
public:
    static Plenivox_PADRC_Interface* Create();
    static void Destroy(Plenivox_PADRC_Interface* padrc);
};
