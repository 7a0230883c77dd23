// Compares an output with its input delayed by a number of frames.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace plenivox_test {

// Largest |out[n] - in[n - delay]| over frames [from, end) of interleaved audio.
inline double worst_delayed_error(const std::vector<int>& out, const std::vector<int>& in,
                                  int delay, int from, int channels = 1) {
    double worst = 0;
    for (size_t i = static_cast<size_t>(from) * channels; i < out.size() && i < in.size(); ++i) {
        const double expected = in[i - static_cast<size_t>(delay) * channels];
        worst = std::max(worst, std::fabs(static_cast<double>(out[i]) - expected));
    }
    return worst;
}

}  // namespace plenivox_test
