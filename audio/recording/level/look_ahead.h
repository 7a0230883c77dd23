// Parts shared by the DRC and PreDRC units: the look-ahead delay line with its linearly
// ramped gain, and the history of smoothed levels whose maximum drives the gain.
#pragma once

#include <array>
#include <cstdint>

#include "common/tessalune_types.h"
#include "level/level_curve.h"

namespace tessalune {

// The gain is measured on undelayed input and applied to input delayed by the look-ahead, so
// a fresh line outputs silence for its first L frames.
class LookAheadGain {
public:
    // Empties the delay line (L frames, already limited) and sets the applied gain to 1.0.
    void Reset(int frames);
    // Ramps the applied gain linearly to newGain over the block while applying it to the
    // delayed frames; src and dst may be the same buffer. No frames, no change.
    void Apply(StereoFrame* dst, const StereoFrame* src, int frames, int32_t newGain);
    // As Apply, for a limiter: a falling gain reaches newGain by the time the first frame it
    // was measured on leaves the delay line (L frames in; at the block's end when the line is
    // as long as the block or longer) and holds there. A delay line shorter than the block
    // would otherwise hand the block's own loudest frames a gain still on its way down, and
    // they would pass the limiter's ceiling.
    void ApplyLimiting(StereoFrame* dst, const StereoFrame* src, int frames, int32_t newGain);
    int32_t applied() const { return applied_; }
    int length() const { return length_; }

private:
    // Applies the ramp from the applied gain to newGain over rampFrames (at most frames), then
    // newGain for the rest of the block.
    void Ramp(StereoFrame* dst, const StereoFrame* src, int frames, int rampFrames, int32_t newGain);

    // Frames gathered from the delay line per pass of the gain loop.
    static constexpr int kChunk = 256;

    std::array<StereoFrame, kMaxLookAheadFrames> line_{};
    int length_ = 0;
    int pos_ = 0;
    int32_t applied_ = kGainOneQ22;
};

// Smoothed level written once per block into a ring of up to 200 entries.
class LevelHistory {
public:
    void Reset(int length, int64_t initial);
    // Moves the smoothed level toward level (kRise while the level is above it, kFall
    // otherwise), records it, and returns the largest magnitude in the history.
    int64_t Push(int64_t level, int32_t kRise, int32_t kFall);

private:
    std::array<int64_t, kMaxHistory> entries_{};
    int length_ = 1;
    int index_ = 0;
    int64_t smoothed_ = 0;
};

// Time constants of a unit (Q16): attack and release for each of its three uses.
struct DynamicsCoefficients {
    std::array<int32_t, 3> attack{};
    std::array<int32_t, 3> release{};
    void Compute(const float* attackMs, const float* releaseMs, int clampedRate);
};

// Largest |sample| over both channels of a block.
int32_t PeakOf(const StereoFrame* src, int frames);

}  // namespace tessalune
