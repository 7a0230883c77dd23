// Equalises each microphone with a linear-phase FIR and up to six biquad sections per channel
// (three tuned, three manual), one coefficient set per sampling rate, all from the tuning
// array.
#pragma once

#include <array>
#include <cstdint>

#include "common/tessalune_types.h"
#include "common/stage_factory.h"
#include "level/ombrix_biquad.h"

class Tessalune_MicCalibration_Interface {
public:
    virtual void Init(int rate, int unused, int channels) = 0;
    // Reads the calibration section of the tuning array from p[index] on and returns the index
    // behind it. A section that does not fit in count values, or that holds a tap count other
    // than 16, 32, 48 or 64, is rejected whole: the stage keeps its settings and count is
    // returned, so that no later section is read from the wrong place.
    virtual int SetPar(const int* p, int index, int count, bool iirPresent) = 0;
    virtual void MicCalibMod(Tessalune_RecMode_T mode) = 0;
    virtual void SetMicLocation(Tessalune_MicLocation_T location) = 0;
    virtual void Exe(StereoFrame* dst, const StereoFrame* src, int frames) = 0;
    virtual const char* Get_Version() = 0;
    virtual ~Tessalune_MicCalibration_Interface() = default;
};

class Tessalune_MicCalibration : public Tessalune_MicCalibration_Interface {
public:
    static constexpr int kRates = 8;
    static constexpr int kMaxTaps = 64;
    static constexpr int kMaxFrames = 512;
    static constexpr int kSections = 3;
    static constexpr int kBiquadBlock = 2 * kSections * (1 + kRates * tessalune::kBiquadCoefs);  // 246
    // Whether the stage filters at all at rate (at 8 kHz it passes the input).
    static bool RunsAtRate(int rate);

    Tessalune_MicCalibration() = default;
    void Init(int rate, int unused, int channels) override;
    int SetPar(const int* p, int index, int count, bool iirPresent) override;
    void MicCalibMod(Tessalune_RecMode_T mode) override { mode_ = static_cast<int16_t>(mode); }
    void SetMicLocation(Tessalune_MicLocation_T location) override { location_ = location; }
    void Exe(StereoFrame* dst, const StereoFrame* src, int frames) override;
    const char* Get_Version() override;

    void MicCalibrationSamplingRateConfig(int rate);
    void MicCalibrationChannelNumConfig(int channels);
    void MicCalibrationFirInit(int16_t enableL, int16_t tapsL, const int* setsL, int16_t enableR, int16_t tapsR,
                               const int* setsR);
    void MicCalibrationIIRInit(int16_t section, int16_t enableL, const int* coefsL, int16_t enableR,
                               const int* coefsR);
    void MicCalibrationIIRManualInit(int16_t section, int16_t enableL, const int* coefsL, int16_t enableR,
                                     const int* coefsR);

private:
    struct Fir {
        int16_t enable = 0;
        int16_t taps = kMaxTaps;
        std::array<int, kRates * kMaxTaps> sets{};
        const int* current = nullptr;
        std::array<int, kMaxTaps - 1 + kMaxFrames> history{};
    };
    struct Biquad {
        int16_t enable = 0;
        std::array<int, kRates * tessalune::kBiquadCoefs> sets{};
        const int* current = nullptr;
        std::array<int, tessalune::kBiquadState> state{};
    };
    struct Channel {
        Fir fir;
        std::array<Biquad, kSections> tuned;
        std::array<Biquad, kSections> manual;
    };
    struct Tuning;

    void Commit(const Tuning& t);
    void InitBiquad(Biquad& b, int16_t enable, const int* sets);
    void RunFir(StereoFrame* dst, int channel, const Fir& settings, Fir& history, int frames);
    void ExeBlock(StereoFrame* dst, int frames);

    int rateIndex_ = 0;
    int16_t mode_ = 0;
    Tessalune_MicLocation_T location_ = 0;
    int channels_ = 2;
    std::array<Channel, 2> ch_{};
};

TESSALUNE_DECLARE_FACTORY(Tessalune_MicCalibration);
