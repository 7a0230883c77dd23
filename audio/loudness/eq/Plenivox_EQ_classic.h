// Ten-band parametric equaliser: a low shelf, eight peaking bands in parallel and a high shelf,
// all in fixed point with 4 bits of headroom.
#pragma once

#include <array>
#include <cstdint>

#include "eq/peaking_band.h"
#include "eq/peaking_lanes.h"
#include "eq/shelf_band.h"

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
    // Q12 gain of a peaking band (1..8) and the section of a shelf (0 or 9).
    int16_t PeakingGain(int band) const { return mPeakGain[band - 1]; }
    const std::array<int32_t, 5>& ShelfCoefficients(int band) const {
        return mShelfCoef[band == kLowShelf ? 0 : 1];
    }

    // Q12 peaking gains 4096 (10^(g/20) - 1) for g = -15..+15 dB.
    static const int16_t kPeakingGainTable[31];

private:
    void DesignPeaking(int band, int freq, float q);
    void DesignShelf(int band, int freq, float q, int gain);
    void ResetState();
    bool ShelfActive(int band) const;

    // Block processing of one chunk, band by band over all its frames with the band's state
    // held in locals: the input at the accumulation scale goes to mIn and mWork, each peaking
    // band adds its contribution to mWork, the shelves then filter mWork in place.
    template <int Ch>
    void Filtering(int32_t* out, const int32_t* in, int frames);
    void Coefficients(int band, plenivox::NormalBand& k) const;
    void Coefficients(int band, plenivox::PreciseBand& k) const;
    // Bands of one form (NormalBand or PreciseBand): Nb per pass, or all of them in passes
    // of two and one.
    template <int Ch, int Nb, typename Band>
    void AddBands(const int* bands, int frames);
    template <int Ch, typename Band>
    void AddAll(const int* bands, int count, int frames);
    // Bands of both forms together in vector lanes (false where the CPU has none).
    template <int Ch>
    bool AddLanes(const int* normal, int normals, const int* precise, int precises, int frames);
    // The peaking bands that run and their coefficient records, worked out again only after
    // Init or SetPar changed the design (every chunk of a few dozen frames would otherwise
    // repeat it).
    void UpdateBandPlan();
    template <int Ch>
    void RunShelf(int band, int frames);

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
    struct BandPlan {
        int normal[kPeakingBands];
        int precise[kPeakingBands];
        int normals = 0;
        int precises = 0;
        plenivox::NormalBand normalCoefs[kPeakingBands];
        plenivox::PreciseBand preciseCoefs[kPeakingBands];
    };
    BandPlan mPlan{};
    bool mPlanValid = false;
    plenivox::PeakingState mPeakState[2][kPeakingBands]{};
    plenivox::ShelfState mShelfState[2][2]{};
    // Chunk buffers, channels interleaved: the input >> 4 and the accumulated output.
    std::array<int32_t, 2 * kChunkFrames> mIn{};
    std::array<int32_t, 2 * kChunkFrames> mWork{};
};

class Plenivox_EQ_classic_Factory {
public:
    static Plenivox_EQ_classic_Interface* Create();
    static void Destroy(Plenivox_EQ_classic_Interface* eq);
};
