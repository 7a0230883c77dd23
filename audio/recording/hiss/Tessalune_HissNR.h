// Suppresses the steady hiss of the microphones in the short-time spectrum: the smoothed
// energy of 32 bands is compared with a tuned hiss profile, and a decision-directed
// signal-to-noise estimate sets a smoothed, floored gain per band.
#pragma once

#include <array>
#include <cstdint>

#include "common/tessalune_types.h"
#include "common/stage_factory.h"
#include "complex_int.h"

class Tessalune_HissNR_Interface {
public:
    virtual void Init(int frameLength, int rate) = 0;
    // Reads the hiss section of the tuning array (521 values) from p[index] on and returns the
    // index behind it. A section that does not fit in count values is rejected: the stage keeps
    // its settings and count is returned, so that no later section is read from the wrong place.
    virtual int SetPar(const int* p, int index, int count) = 0;
    virtual void SetMicMod(Tessalune_MicLocation_T location) = 0;
    virtual void SetHISSMod(Tessalune_RecMode_T mode) = 0;
    virtual int GetPar_NowProcessing() = 0;
    // left and right: 257 bins each (0..256 of a 512-point transform), modified in place.
    virtual void Exe(ComplexInt* left, ComplexInt* right) = 0;
    virtual const char* Get_Version() = 0;
    virtual ~Tessalune_HissNR_Interface() = default;
};

class Tessalune_HissNR : public Tessalune_HissNR_Interface {
public:
    static constexpr int kBands = 32;
    static constexpr int kBins = 257;
    static constexpr int kProfiles = 8;
    static constexpr int kSectionLength = 1 + kProfiles * (2 * kBands + 1);  // 521

    Tessalune_HissNR();
    void Init(int frameLength, int rate) override;
    int SetPar(const int* p, int index, int count) override;
    void SetMicMod(Tessalune_MicLocation_T location) override { location_ = static_cast<int16_t>(location); }
    void SetHISSMod(Tessalune_RecMode_T mode) override { hissMode_ = mode; }
    int GetPar_NowProcessing() override { return 1; }
    void Exe(ComplexInt* left, ComplexInt* right) override;
    const char* Get_Version() override;

private:
    struct Profile {
        std::array<int64_t, kBands> power{};
        int32_t exponent = 0;
    };
    struct Channel {
        std::array<int64_t, kBands> energy{};
        std::array<int32_t, kBands> gammaOld{};   // Q16
        std::array<int32_t, kBands> bandGain{};   // Q31
        std::array<int32_t, kBins> binGain{};     // Q31
        int16_t exponent = 0;
        int16_t exponentOld = 0;
    };

    void Normalise(ComplexInt* bins, Channel& ch);
    void SmoothBandEnergies(const ComplexInt* bins, Channel& ch);
    void UpdateGains(Channel& ch, const Profile& profile);
    static void ApplyGains(ComplexInt* bins, const Channel& ch);
    const Profile& ProfileFor(int channel) const;

    int32_t enable_ = 0;
    int32_t hissMode_ = 0;
    int16_t location_ = 0;
    std::array<Profile, kProfiles> profiles_{};
    std::array<Channel, 2> channels_{};
    bool firstFrame_ = true;
};

TESSALUNE_DECLARE_FACTORY(Tessalune_HissNR);
