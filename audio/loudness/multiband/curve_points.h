// Builds a static gain curve from (input dB, output dB) points.
#pragma once

#include <initializer_list>
#include <utility>

#include "drc/Plenivox_DRC_classic.h"

namespace plenivox {

inline GainCurve_T MakeCurve(std::initializer_list<std::pair<float, float>> points) {
    GainCurve_T curve{};
    int i = 0;
    for (const auto& [in, out] : points) {
        if (i == 5) break;
        curve.in[i] = in;
        curve.out[i] = out;
        ++i;
    }
    curve.points = i;
    return curve;
}

}  // namespace plenivox
