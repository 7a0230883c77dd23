#include "level/look_ahead.h"

#include <algorithm>
#include <cstdlib>

#include "common/fixed_math.h"

namespace tessalune {

void LookAheadGain::Reset(int frames) {
    line_ = {};
    length_ = std::min(std::max(frames, 0), kMaxLookAheadFrames);
    pos_ = 0;
    applied_ = kGainOneQ22;
}

void LookAheadGain::Apply(StereoFrame* dst, const StereoFrame* src, int frames, int32_t newGain) {
    Ramp(dst, src, frames, frames, newGain);
}

void LookAheadGain::ApplyLimiting(StereoFrame* dst, const StereoFrame* src, int frames, int32_t newGain) {
    Ramp(dst, src, frames, newGain < applied_ ? std::min(length_, frames) : frames, newGain);
}

void LookAheadGain::Ramp(StereoFrame* dst, const StereoFrame* src, int frames, int rampFrames,
                         int32_t newGain) {
    if (frames <= 0) return;
    int64_t gain = applied_;
    int64_t step = rampFrames > 0 ? (static_cast<int64_t>(newGain) - applied_) / rampFrames : 0;
    for (int n = 0; n < frames; ++n) {
        if (n == rampFrames) {
            gain = newGain;
            step = 0;
        }
        int32_t left = src[n][0];
        int32_t right = src[n][1];
        if (length_ > 0) {
            StereoFrame& slot = line_[pos_];
            std::swap(left, slot[0]);
            std::swap(right, slot[1]);
            pos_ = pos_ + 1 == length_ ? 0 : pos_ + 1;
        }
        dst[n][0] = static_cast<int32_t>((left * gain) >> 22);
        dst[n][1] = static_cast<int32_t>((right * gain) >> 22);
        gain += step;
    }
    applied_ = newGain;
}

void LevelHistory::Reset(int length, int64_t initial) {
    length_ = std::min(std::max(length, 1), kMaxHistory);
    entries_.fill(initial);
    index_ = 0;
    smoothed_ = initial;
}

int64_t LevelHistory::Push(int64_t level, int32_t kRise, int32_t kFall) {
    smoothed_ = SmoothToward(smoothed_, level, level > smoothed_ ? kRise : kFall);
    entries_[index_] = smoothed_;
    index_ = index_ + 1 == length_ ? 0 : index_ + 1;
    int64_t largest = 0;
    for (int i = 0; i < length_; ++i) {
        const int64_t e = entries_[i];
        const int64_t magnitude = e < 0 ? (e == INT64_MIN ? INT64_MAX : -e) : e;
        largest = std::max(largest, magnitude);
    }
    return largest;
}

void DynamicsCoefficients::Compute(const float* attackMs, const float* releaseMs, int clampedRate) {
    for (int i = 0; i < 3; ++i) {
        attack[i] = AttackCoefficient(attackMs[i], clampedRate);
        release[i] = ReleaseCoefficient(releaseMs[i], clampedRate);
    }
}

int32_t PeakOf(const StereoFrame* src, int frames) {
    return frames > 0 ? PeakAbs(&src[0][0], 2 * frames) : 0;
}

}  // namespace tessalune
