// Removes DC and rumble with a cascade of fixed biquads chosen by rate and recording mode.
#pragma once

#include <array>
#include <cstdint>

#include "common/tessalune_types.h"
#include "common/stage_factory.h"
#include "level/ombrix_biquad.h"

class Tessalune_DCRemover_Interface {
public:
    virtual void Init(int rate, int setting) = 0;
    virtual void DCRemoverMod(Tessalune_RecMode_T mode) = 0;
    virtual void SetMicLocation(Tessalune_MicLocation_T location) = 0;
    virtual void Exe(StereoFrame* dst, const StereoFrame* src, int frames) = 0;
    virtual const char* Get_Version() = 0;
    virtual ~Tessalune_DCRemover_Interface() = default;
};

class Tessalune_DCRemover : public Tessalune_DCRemover_Interface {
public:
    static constexpr int kMaxSections = 4;

    Tessalune_DCRemover() { Init(0, 2); }
    void Init(int rate, int setting) override;
    void DCRemoverMod(Tessalune_RecMode_T mode) override;
    void SetMicLocation(Tessalune_MicLocation_T location) override { location_ = location; }
    void Exe(StereoFrame* dst, const StereoFrame* src, int frames) override;
    const char* Get_Version() override;

    void DCRemoverSetFilters(int mode);

private:
    int rateIndex_ = 0;
    int16_t mode_ = 1;
    int16_t setting_ = 0;
    Tessalune_MicLocation_T location_ = 0;
    // Coefficient sets in order, ended by a null pointer.
    std::array<const int*, kMaxSections + 1> sections_{};
    // Section k of channel c keeps its state in states_[c][k] across filter changes.
    std::array<std::array<std::array<int, tessalune::kBiquadState>, kMaxSections>, 2> states_{};
};

TESSALUNE_DECLARE_FACTORY(Tessalune_DCRemover);
