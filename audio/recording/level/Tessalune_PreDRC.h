// Per-microphone input gains followed by the input limiter.
#pragma once

#include <array>
#include <cstdint>

#include "common/tessalune_types.h"
#include "common/stage_factory.h"
#include "level/Tessalune_PreDRC_unit.h"

class Tessalune_PreDRC_Interface {
public:
    // Clears the mode, microphone type, location and gains, so SetPar and SetMicLocation must be
    // called again afterwards.
    virtual void Init(int rate) = 0;
    // The mode selects one of the three tables: gains3 for mode 2, gains2 for mode 5, gains1
    // otherwise. The selected one may be null.
    virtual void SetPar(Tessalune_RecMode_T mode, Tessalune_MicType_T micType, const AddGain_T* gains1,
                        const AddGain_T* gains2, const AddGain_T* gains3) = 0;
    // Takes effect with the next Exe, for the choice of gains and for whether the limiter runs.
    virtual void SetMicLocation(Tessalune_MicLocation_T location) = 0;
    virtual void Exe(StereoFrame* dst, const StereoFrame* src, int frames) = 0;
    virtual const char* GetVersion() = 0;
    virtual ~Tessalune_PreDRC_Interface() = default;
};

class Tessalune_PreDRC : public Tessalune_PreDRC_Interface {
public:
    // A non-null gain table passed to SetPar must have at least this many entries, since the
    // chosen one is read in full.
    static constexpr int kLocations = 8;

    Tessalune_PreDRC();
    Tessalune_PreDRC(const Tessalune_PreDRC&) = delete;
    Tessalune_PreDRC& operator=(const Tessalune_PreDRC&) = delete;

    // Check this before Init or SetPar, which use unit_ without a test.
    bool Complete() const { return unit_ != nullptr; }
    // Frames the limiter's look-ahead delays its input by at rate.
    static int LatencyFrames(int rate);

    void Init(int rate) override;
    void SetPar(Tessalune_RecMode_T mode, Tessalune_MicType_T micType, const AddGain_T* gains1,
                const AddGain_T* gains2, const AddGain_T* gains3) override;
    void SetMicLocation(Tessalune_MicLocation_T location) override { location_ = location; }
    void Exe(StereoFrame* dst, const StereoFrame* src, int frames) override;
    const char* GetVersion() override;

private:
    void ApplyInputGain(StereoFrame* dst, const StereoFrame* src, int frames) const;

    // Held as given; the unit clamps it for itself.
    int rate_ = 48000;
    TESSALUNE_OWNED(Tessalune_PreDRC_unit) unit_;
    Tessalune_RecMode_T mode_ = 0;
    Tessalune_MicType_T micType_ = 0;
    Tessalune_MicLocation_T location_ = 0;
    // These point at constant tables, so there is nothing to free.
    const int* curveX_ = nullptr;
    const int* curveY_ = nullptr;
    std::array<std::array<int32_t, 2>, kLocations> gains_{};  // Q15 (left, right) per location
};

TESSALUNE_DECLARE_FACTORY(Tessalune_PreDRC);
