// Test signals and measurements on interleaved stereo frames.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/tessalune_types.h"

namespace tessalune::test {

using Frames = std::vector<std::array<int, 2>>;

inline StereoFrame* Data(Frames& f) { return reinterpret_cast<StereoFrame*>(f.data()); }
inline const StereoFrame* Data(const Frames& f) { return reinterpret_cast<const StereoFrame*>(f.data()); }

// A sine of the given amplitude on both channels (right scaled by rightScale).
inline Frames Sine(int frames, double hz, int rate, double amplitude, double rightScale = 1.0,
                   int startFrame = 0) {
    Frames out(frames);
    for (int n = 0; n < frames; ++n) {
        const double v = amplitude * std::sin(2.0 * M_PI * hz * (n + startFrame) / rate);
        out[n] = {static_cast<int>(std::lround(v)), static_cast<int>(std::lround(v * rightScale))};
    }
    return out;
}

inline Frames Constant(int frames, int left, int right) { return Frames(frames, {left, right}); }

// RMS level in dB of one channel over frames [begin, end).
inline double RmsDb(const Frames& f, int channel, size_t begin, size_t end) {
    double sum = 0.0;
    for (size_t n = begin; n < end; ++n) sum += double(f[n][channel]) * f[n][channel];
    return 10.0 * std::log10(sum / double(end - begin) + 1e-30);
}

// Runs a stage over the input in blocks of 256 frames, as the chain does.
template <typename Stage>
Frames RunBlocks(Stage& stage, const Frames& in, size_t block = 256) {
    Frames out(in.size());
    for (size_t n = 0; n < in.size(); n += block) {
        const int frames = static_cast<int>(std::min(block, in.size() - n));
        stage.Exe(Data(out) + n, Data(in) + n, frames);
    }
    return out;
}

}  // namespace tessalune::test
