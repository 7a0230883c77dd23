// One dynamics unit of the output DRC: an RMS compressor with automatic make-up gain (unit
// mode 1) or a peak limiter (unit mode 2), applied through a look-ahead delay.
#pragma once

#include <array>
#include <cstdint>

#include "common/tessalune_types.h"
#include "common/stage_factory.h"
#include "level/curve_table.h"
#include "level/look_ahead.h"

typedef int DRC_Mode_T;  // 0 pass-through, 2 peak detection, other values RMS detection

class Tessalune_DRC_unit_Interface {
public:
    virtual void Init(DRC_Mode_T mode, int rate, const int* x1, const int* y1, const int* x2,
                      const int* y2, const int* x3, const int* y3, const int* x4, const int* y4,
                      int count, const float* attack, const float* release, int lookaheadMs) = 0;
    virtual void SetPar(Tessalune_RecMode_T mode) = 0;
    virtual void Exe(StereoFrame* dst, const StereoFrame* src, int frames) = 0;
    virtual ~Tessalune_DRC_unit_Interface() = default;
};

class Tessalune_DRC_unit : public Tessalune_DRC_unit_Interface {
public:
    Tessalune_DRC_unit();
    void Init(DRC_Mode_T mode, int rate, const int* x1, const int* y1, const int* x2, const int* y2,
              const int* x3, const int* y3, const int* x4, const int* y4, int count,
              const float* attack, const float* release, int lookaheadMs) override;
    void SetPar(Tessalune_RecMode_T mode) override { recMode_ = mode; }
    void Exe(StereoFrame* dst, const StereoFrame* src, int frames) override;

    int32_t GetGainForRMSDRC(const StereoFrame* src, int frames);
    int32_t GetGainForPeakDRC(const StereoFrame* src, int frames);
    void DRC_amplify_predict(StereoFrame* dst, const StereoFrame* src, int frames);

private:
    int32_t SmoothGain(int32_t target, int use);

    DRC_Mode_T mode_ = 2;
    Tessalune_RecMode_T recMode_ = 1;
    int clampedRate_ = 48000;
    std::array<tessalune::CurveTable, 4> curves_{};  // curve 2 (index 1) is held, not consulted
    tessalune::DynamicsCoefficients k_{};
    int32_t smoothedGain_ = tessalune::kGainOneQ22;
    tessalune::LookAheadGain lookAhead_{};
    tessalune::LevelHistory history_{};
};

TESSALUNE_DECLARE_FACTORY(Tessalune_DRC_unit);
