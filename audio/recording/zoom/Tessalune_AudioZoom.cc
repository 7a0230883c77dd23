/*
 * Mixes into each stereo channel a share of the opposite one. SetPar only sets the target gains;
 * Exe compares them with the applied ones, starts a crossfade when they differ, and adopts the
 * target once the ramp has run out, so a fade can span several calls.
 */
#include "zoom/Tessalune_AudioZoom.h"

#include "common/fixed_math.h"
#include "zoom/crossfade.h"

namespace {

constexpr int32_t kOne = 4096;        // Q12
constexpr int32_t kWidest = 3072;     // zoom 1 and above: 0.75 direct and cross (mono mix)

int32_t Mix(int64_t direct, int64_t cross, int32_t a, int32_t b) {
    return static_cast<int32_t>((direct * a + cross * b) >> 12);
}

}  // namespace

// Applied and target gains survive Init; if they differ, the next mixing call starts a full fade.
void Tessalune_AudioZoom::Init(int rate, int, int, int channels) {
    rate_ = rate;
    mode_ = 1;
    channels_ = static_cast<int16_t>(channels);
    ramp_ = 0;
}

void Tessalune_AudioZoom::SetPar(float zoom) {
    if (zoom < 0.0f) {
        target_ = {kOne, 0};
    } else if (zoom > 1.0f) {
        target_ = {kWidest, kWidest};
    } else {
        // Zoom 0.5 gives h = 0.25, direct 3840 and cross 1280; zoom 1 gives 3072 for both, which
        // meets kWidest without a step.
        const float h = zoom / 2.0f;
        target_ = {tessalune::TruncToInt32((1.0f - h) * (1.0f + h) * kOne),
                   tessalune::TruncToInt32(h * (1.0f + h) * kOne)};
    }
}

void Tessalune_AudioZoom::Exe(StereoFrame* dst, const StereoFrame* src, int frames) {
    // Modes 0, 2 and 4 copy the input and leave a running ramp where it is.
    if (mode_ == 4 || (mode_ & ~2) == 0) {
        tessalune::CopyFrames(dst, src, frames);
        return;
    }
    // Only the stereo layout is mixed; other channel settings leave dst as it is.
    if (channels_ != 2 || frames <= 0) return;
    if (ramp_ == 0 && target_ == applied_) {
        for (int n = 0; n < frames; ++n) {
            const int32_t l = src[n][0], r = src[n][1];
            dst[n][0] = Mix(applied_.direct, applied_.cross, l, r);
            dst[n][1] = Mix(applied_.direct, applied_.cross, r, l);
        }
        return;
    }
    if (ramp_ == 0) ramp_ = tessalune::kCrossfadeFrames;
    int k = ramp_;
    for (int n = 0; n < frames; ++n) {
        const int32_t l = src[n][0], r = src[n][1];
        if (k > 0) --k;
        dst[n][0] = tessalune::Crossfade(Mix(target_.direct, target_.cross, l, r),
                                         Mix(applied_.direct, applied_.cross, l, r), k);
        dst[n][1] = tessalune::Crossfade(Mix(target_.direct, target_.cross, r, l),
                                         Mix(applied_.direct, applied_.cross, r, l), k);
    }
    // With 480-frame calls the fifth one takes ramp_ from 128 to -352 and ends the fade; its
    // frames after k reached 0 were already pure target.
    ramp_ -= frames;
    if (ramp_ <= 0) {
        ramp_ = 0;
        applied_ = target_;
    }
}

const char* Tessalune_AudioZoom::Get_Version() { return "Tessalune_AudioZoom ver. 1.02. (2020.03.12)"; }

TESSALUNE_DEFINE_FACTORY(Tessalune_AudioZoom)
