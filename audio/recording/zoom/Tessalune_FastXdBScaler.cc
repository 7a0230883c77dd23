/*
 * Scales interleaved samples by a Q14 gain. SetPar only records a request; Exe takes it up when no
 * crossfade is running, so the last of several requests made meanwhile wins. It then blends the
 * old and new gains until the ramp, which can span several calls, runs out.
 */
#include "zoom/Tessalune_FastXdBScaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/fixed_math.h"
#include "zoom/crossfade.h"

namespace {

constexpr int32_t kUnity = 16384;  // Q14
constexpr float kMaxDb = 50.0f;

}  // namespace

void Tessalune_FastXdBScaler::Init(int channels) {
    channels_ = channels;
    ramp_ = 0;
    appliedGain_ = targetGain_ = kUnity;
    appliedDb_ = 0.0f;
    pending_ = false;
    SetPar(0.0f);
}

void Tessalune_FastXdBScaler::SetPar(float dB) {
    // NaN counts as 0 dB.
    pendingDb_ = dB == dB ? std::clamp(dB, -kMaxDb, kMaxDb) : 0.0f;
    pending_ = true;
}

void Tessalune_FastXdBScaler::SetPar_apply(float dB) {
    targetDb_ = dB;
    if (dB != appliedDb_) {
        // 20 dB gives 163840, and the 50 dB limit about 5.18 million, well inside 32 bits.
        targetGain_ = tessalune::TruncToInt32(std::pow(10.0, dB / 20.0) * kUnity);
        ramp_ = tessalune::kCrossfadeFrames;
    }
}

void Tessalune_FastXdBScaler::Exe(int* out, const int* in, int frames) {
    if (pending_ && ramp_ == 0) {
        SetPar_apply(pendingDb_);
        pending_ = false;
    }
    const int channels = std::max(channels_, 0);
    // A waiting request was already taken above, so a call without frames can start a ramp but not
    // advance it.
    if (frames <= 0 || channels == 0) return;
    if (ramp_ == 0) {
        if (appliedDb_ == 0.0f) {
            if (out != in) std::memmove(out, in, sizeof(int) * channels * frames);
            return;
        }
        for (int i = 0; i < channels * frames; ++i) out[i] = tessalune::MulShiftRound(in[i], appliedGain_, 14);
        return;
    }
    int k = ramp_;
    for (int n = 0; n < frames; ++n) {
        if (k > 0) --k;
        for (int c = 0; c < channels; ++c) {
            const int i = n * channels + c;
            const int64_t oldValue = tessalune::MulShift(in[i], appliedGain_, 14);
            const int64_t newValue = tessalune::MulShift(in[i], targetGain_, 14);
            // The two weights add up to 2048, which the shift by 11 takes out again; at k = 0 only
            // the new gain is left.
            out[i] = static_cast<int32_t>(
                tessalune::RoundShift(newValue * (tessalune::kCrossfadeFrames - k) + oldValue * k, tessalune::kCrossfadeShift));
        }
    }
    ramp_ -= frames;
    if (ramp_ <= 0) {
        ramp_ = 0;
        appliedDb_ = targetDb_;
        appliedGain_ = targetGain_;
    }
}

TESSALUNE_DEFINE_FACTORY(Tessalune_FastXdBScaler)
