// The input limiter of the PreDRC: a peak-following gain from one curve, applied through a
// short look-ahead.
#pragma once

#include <cstdint>

#include "common/tessalune_types.h"
#include "common/stage_factory.h"
#include "level/curve_table.h"
#include "level/look_ahead.h"

typedef int PreDRC_Mode_T;      // 0 pass-through, 2 peak detector, other values RMS detector
typedef int PreDRC_UnitMode_T;  // stored only

class Tessalune_PreDRC_unit_Interface {
public:
    // Replaces the curve and the coefficients but keeps the delay line, level history and previous
    // gain, so it can be called in the middle of a stream.
    virtual void Init_no_buf_reset(PreDRC_Mode_T mode, int rate, const int* x, const int* y, int count,
                                   const float* attack, const float* release) = 0;
    // Does the same and then clears that running state: the delay line goes silent and the gain
    // returns to unity. lookaheadMs is taken here alone, so a new look-ahead length needs this
    // call.
    virtual void Init(PreDRC_Mode_T mode, int rate, const int* x, const int* y, int count,
                      const float* attack, const float* release, int lookaheadMs) = 0;
    // Both initialisers put the setting back to 0, so call this after them.
    virtual void SetPar(PreDRC_UnitMode_T setting) = 0;
    virtual void Exe(StereoFrame* dst, const StereoFrame* src, int frames) = 0;
    virtual ~Tessalune_PreDRC_unit_Interface() = default;
};

class Tessalune_PreDRC_unit : public Tessalune_PreDRC_unit_Interface {
public:
    Tessalune_PreDRC_unit();
    void Init_no_buf_reset(PreDRC_Mode_T mode, int rate, const int* x, const int* y, int count,
                           const float* attack, const float* release) override;
    void Init(PreDRC_Mode_T mode, int rate, const int* x, const int* y, int count, const float* attack,
              const float* release, int lookaheadMs) override;
    void SetPar(PreDRC_UnitMode_T setting) override { setting_ = setting; }
    void Exe(StereoFrame* dst, const StereoFrame* src, int frames) override;

    // Returns the curve's gain as it is, so a rise takes effect in the same block. The level still
    // comes from block peaks, as in the peak variant.
    int32_t GetGainForRMSPreDRC(const StereoFrame* src, int frames);
    int32_t GetGainForPeakPreDRC(const StereoFrame* src, int frames);
    // Calls one gain method per block, since each call moves the history on by one entry.
    void PreDRC_amplify_predict(StereoFrame* dst, const StereoFrame* src, int frames);

private:
    int32_t CurveGain(const StereoFrame* src, int frames);

    PreDRC_Mode_T mode_ = 2;
    int rate_ = 48000;
    int clampedRate_ = 48000;
    tessalune::CurveTable curve_{};
    // Attack and release 1 and 2 are computed for the tuning layout; only 3 is used.
    tessalune::DynamicsCoefficients k_{};
    // The curve's gain for the block before, in Q22; it caps the gain of the current block in peak
    // mode.
    int32_t previousGain_ = tessalune::kGainOneQ22;
    PreDRC_UnitMode_T setting_ = 0;
    tessalune::LookAheadGain lookAhead_{};
    tessalune::LevelHistory history_{};
};

TESSALUNE_DECLARE_FACTORY(Tessalune_PreDRC_unit);
