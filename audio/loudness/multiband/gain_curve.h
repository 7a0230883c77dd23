// Field access and evaluation of a static gain curve (five input and output levels in dB).
#pragma once

#include "drc/Plenivox_DRC_classic.h"

namespace plenivox {

inline float* CurveInput(Plenivox_DRC_classic_GainCurve_T& c) { return c.input; }
inline float* CurveOutput(Plenivox_DRC_classic_GainCurve_T& c) { return c.output; }
inline int& CurvePoints(Plenivox_DRC_classic_GainCurve_T& c) { return c.points; }

// Output level (dB) at input level d: slope 1 below the first point, linear between points,
// flat above the last; the input itself when the curve has no points.
float EvaluateGainCurve(const Plenivox_DRC_classic_GainCurve_T& curve, float d);

}  // namespace plenivox
