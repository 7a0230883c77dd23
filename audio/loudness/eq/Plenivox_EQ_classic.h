// Ten-band parametric equaliser: a low shelf, eight peaking bands in parallel and a high shelf,
// all in fixed point with 4 bits of headroom.
#pragma once

#include <array>
#include <cstdint>

#include "eq/peaking_band.h"

class Plenivox_EQ_classic_Interface {
public:
    virtual int Init(int rate) = 0;
    virtual int SetPar(const int* gains, const int* freqs, const float* qs) = 0;
    virtual int Exe(int* out, const int* in, int frames) = 0;
    virtual int Exe(int (*out)[2], const int (*in)[2], int frames) = 0;
    virtual ~Plenivox_EQ_classic_Interface() = default;
};

class Plenivox_EQ_classic : public Plenivox_EQ_classic_Interface {
public:
    static constexpr int kBands = 10;
    static constexpr int kPeakingBands = 8;
    static constexpr int kChunkFrames = 128;
    static constexpr int kLowShelf = 0;
    static constexpr int kHighShelf = 9;

    Plenivox_EQ_classic();
    int Init(int rate) override;
    // gains (dB), freqs (Hz) and qs per band: index 0 low shelf, 1..8 peaking, 9 high shelf.
    int SetPar(const int* gains, const int* freqs, const float* qs) override;
    int Exe(int* out, const int* in, int frames) override;
    int Exe(int (*out)[2], const int (*in)[2], int frames) override;

    // One pass over at most 128 frames (stereo / mono).
    void EQfiltering(void* out, const int (*in)[2], int frames, int, int);
    void EQfiltering(void* out, const int* in, int frames, int, int);

    bool Bypassed() const { return mBypass != 0; }
    // Designed coefficients of a peaking band (1..8): c0, c1, c2.
    const std::array<int32_t, 3>& PeakingCoefficients(int band) const { return mPeakCoef[band - 1]; }
    // Whether band 0..9 uses the high-precision (Q30 / Q29) form.
    bool HighPrecision(int band) const { return mHighPrecision[band] != 0; }

    // Q12 peaking gains 4096 (10^(g/20) - 1) for g = -15..+15 dB.
    static const int16_t kPeakingGainTable[31];

private:
    // Shelf state per channel: normal form w1, w2; high-precision form t1, t2 (scaled inputs),
    // s1, s2 (scaled outputs) and the carried low word.
    struct ShelfState {
        int32_t w1, w2, t1, t2, s1, s2;
        uint32_t frac;
    };

    void DesignPeaking(int band, int freq, float q);
    void DesignShelf(int band, int freq, float q, int gain);
    void ResetState();
    int32_t Channel(int32_t x, int ch);
    int32_t PeakingContribution(int band, int32_t x, int32_t xs, int ch);
    int32_t Shelf(int band, int32_t y, int ch);
    bool ShelfActive(int band) const;

    int mRate = 44100;
    int mDesignRate = 0;
    int mBypass = 1;
    std::array<int, kBands> mFreq{};
    std::array<float, kBands> mQ{};
    std::array<int16_t, kBands> mShelfGain{};
    std::array<int16_t, kPeakingBands> mPeakGain{};
    std::array<std::array<int32_t, 3>, kPeakingBands> mPeakCoef{};
    std::array<std::array<int32_t, 5>, 2> mShelfCoef{};
    std::array<uint8_t, kBands> mHighPrecision{};
    plenivox::PeakingState mPeakState[2][kPeakingBands]{};
    ShelfState mShelfState[2][2]{};
    int32_t mWork[kChunkFrames][2]{};
};

class Plenivox_EQ_classic_Factory {
public:
    static Plenivox_EQ_classic_Interface* Create();
    static void Destroy(Plenivox_EQ_classic_Interface* eq);
};
