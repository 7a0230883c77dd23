#include "level/look_ahead.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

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
    const int64_t step = rampFrames > 0 ? (static_cast<int64_t>(newGain) - applied_) / rampFrames : 0;
    // In chunks: the delayed frames are gathered first (from the line in at most a few runs
    // of consecutive slots, whose places the chunk's own frames take), then scaled in one
    // plain loop. src and dst may be the same buffer: a chunk is read whole before its
    // frames are written.
    std::array<StereoFrame, kChunk> delayed;
    for (int n0 = 0; n0 < frames; n0 += kChunk) {
        const int count = std::min(kChunk, frames - n0);
        const StereoFrame* in = src + n0;
        if (length_ > 0) {
            for (int i = 0; i < count;) {
                const int run = std::min(count - i, length_ - pos_);
                std::memcpy(&delayed[i], &line_[pos_], sizeof(StereoFrame) * run);
                std::memcpy(&line_[pos_], &in[i], sizeof(StereoFrame) * run);
                pos_ = pos_ + run == length_ ? 0 : pos_ + run;
                i += run;
            }
            in = delayed.data();
        }
        StereoFrame* out = dst + n0;
        // The ramp runs up to rampFrames, after which the gain holds at newGain.
        const int ramped = std::clamp(rampFrames - n0, 0, count);
        // The ramp lies between two int32 gains, so every product is 32 x 32 bits.
        for (int n = 0; n < ramped; ++n) {
            out[n][0] = MulShift(in[n][0], static_cast<int32_t>(gain), 22);
            out[n][1] = MulShift(in[n][1], static_cast<int32_t>(gain), 22);
            gain += step;
        }
        if (ramped < count) gain = newGain;
        for (int n = ramped; n < count; ++n) {
            out[n][0] = MulShift(in[n][0], newGain, 22);
            out[n][1] = MulShift(in[n][1], newGain, 22);
        }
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
