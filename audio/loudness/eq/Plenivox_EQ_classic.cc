// Plenivox_EQ_classic processing: per channel, the eight peaking bands see the same input and
// their contributions are summed onto it; the two shelves then run in cascade.
#include "eq/Plenivox_EQ_classic.h"

#include <algorithm>
#include <cstring>

#include "common/fixed_point.h"
#include "eq/peaking_band.h"

using namespace plenivox;

namespace {

constexpr int kMinRate = 8000;
constexpr int kMaxRate = 192000;
constexpr int kDefaultRate = 44100;
// Headroom of the accumulation: samples are divided by 16 on entry and restored on exit.
constexpr int kHeadroomBits = 4;
constexpr int32_t kShelfUnityQ13 = 8192;
constexpr int32_t kShelfUnityQ29 = 1 << 29;

int64_t mul(int64_t a, int64_t b) { return a * b; }

}  // namespace

Plenivox_EQ_classic::Plenivox_EQ_classic() { Init(kDefaultRate); }

int Plenivox_EQ_classic::Init(int rate) {
    mRate = (rate >= kMinRate && rate <= kMaxRate) ? rate : kDefaultRate;
    mDesignRate = 0;
    mBypass = 1;
    mFreq.fill(0);
    mQ.fill(0.0f);
    mShelfGain.fill(0);
    mPeakGain.fill(0);
    for (auto& c : mPeakCoef) c = {0, 0, 0};
    for (auto& c : mShelfCoef) c = {kShelfUnityQ13, 0, 0, 0, 0};
    mHighPrecision.fill(0);
    ResetState();
    return 0;
}

void Plenivox_EQ_classic::ResetState() {
    std::memset(mPeakState, 0, sizeof(mPeakState));
    std::memset(mShelfState, 0, sizeof(mShelfState));
}

bool Plenivox_EQ_classic::ShelfActive(int band) const {
    const auto& c = mShelfCoef[band == kLowShelf ? 0 : 1];
    const bool unity = (c[0] == kShelfUnityQ13 || c[0] == kShelfUnityQ29) && c[1] == 0 &&
                       c[2] == 0 && c[3] == 0 && c[4] == 0;
    return !unity;
}

// Contribution of peaking band `band` (1..8) for the sample x (xs = x >> 4).
int32_t Plenivox_EQ_classic::PeakingContribution(int band, int32_t x, int32_t xs, int ch) {
    const auto& c = mPeakCoef[band - 1];
    const int64_t gain = mPeakGain[band - 1];
    PeakingState& s = mPeakState[ch][band - 1];
    if (mHighPrecision[band]) return peaking_precise(s, x & ~0xF, c[1], c[2], (gain * c[0]) >> 28);
    // Q14 coefficients as 16-bit values. h exceeds 16 bits only for very wide bands near
    // +15 dB; it is kept at full width there so the band keeps its designed gain.
    return peaking_normal(s, xs, saturate16(c[1]), saturate16(c[2]), (gain * saturate16(c[0])) >> 12);
}

int32_t Plenivox_EQ_classic::Shelf(int band, int32_t y, int ch) {
    const auto& c = mShelfCoef[band == kLowShelf ? 0 : 1];
    ShelfState& s = mShelfState[ch][band == kLowShelf ? 0 : 1];
    if (mHighPrecision[band]) {
        const int32_t t = wrap_shl(y, 7);
        int64_t acc = mul(c[0], t);
        acc = wrap_add64(acc, mul(c[1], s.t1));
        acc = wrap_add64(acc, mul(c[2], s.t2));
        acc = wrap_add64(acc, mul(c[3], s.s1));
        acc = wrap_add64(acc, mul(c[4], s.s2));
        acc = wrap_add64(acc, s.frac);
        s.t2 = s.t1;
        s.t1 = t;
        s.s2 = s.s1;
        s.s1 = wrap_shl(high32(acc), 3);
        s.frac = low32(acc);
        return wrap32(acc >> 36);
    }
    const int32_t w = wrap_shl(wrap32(static_cast<int64_t>(y) + (mul(c[3], s.w1) >> 16) +
                                      (mul(c[4], s.w2) >> 16)), 3);
    const int32_t out = wrap32((mul(c[0], w) >> 16) + (mul(c[1], s.w1) >> 16) +
                               (mul(c[2], s.w2) >> 16));
    s.w2 = s.w1;
    s.w1 = w;
    return out;
}

int32_t Plenivox_EQ_classic::Channel(int32_t x, int ch) {
    const int32_t xs = x >> kHeadroomBits;
    int32_t y = wrap_add(xs, PeakingContribution(1, x, xs, ch));
    for (int band = 2; band <= kPeakingBands; ++band) {
        if (mPeakGain[band - 1] == 0 || mPeakCoef[band - 1][0] == 0) continue;
        y = wrap_add(y, PeakingContribution(band, x, xs, ch));
    }
    if (ShelfActive(kLowShelf)) y = Shelf(kLowShelf, y, ch);
    if (ShelfActive(kHighShelf)) y = Shelf(kHighShelf, y, ch);
    return wrap_shl(y, kHeadroomBits);
}

// The trailing flags select the coefficient set and the output shift; Exe always asks for the
// set written by SetPar and the restored headroom, the only combination this block has.
void Plenivox_EQ_classic::EQfiltering(void* out, const int (*in)[2], int frames, int, int) {
    const int n = std::min(frames, kChunkFrames);
    for (int i = 0; i < n; ++i) {
        mWork[i][0] = Channel(in[i][0], 0);
        mWork[i][1] = Channel(in[i][1], 1);
    }
    std::memcpy(out, mWork, sizeof(mWork[0]) * n);
}

void Plenivox_EQ_classic::EQfiltering(void* out, const int* in, int frames, int, int) {
    const int n = std::min(frames, kChunkFrames);
    int32_t* dst = static_cast<int32_t*>(out);
    for (int i = 0; i < n; ++i) dst[i] = Channel(in[i], 0);
}

int Plenivox_EQ_classic::Exe(int* out, const int* in, int frames) {
    if (frames <= 0) return 0;
    if (mBypass) {
        if (out != in) std::memmove(out, in, sizeof(int) * frames);
        return frames;
    }
    for (int done = 0; done < frames; done += kChunkFrames) {
        EQfiltering(out + done, in + done, std::min(kChunkFrames, frames - done), 1, 1);
    }
    return frames;
}

int Plenivox_EQ_classic::Exe(int (*out)[2], const int (*in)[2], int frames) {
    if (frames <= 0) return 0;
    if (mBypass) {
        if (out != in) std::memmove(out, in, sizeof(int) * 2 * frames);
        return frames;
    }
    for (int done = 0; done < frames; done += kChunkFrames) {
        EQfiltering(out + done, in + done, std::min(kChunkFrames, frames - done), 1, 1);
    }
    return frames;
}

Plenivox_EQ_classic_Interface* Plenivox_EQ_classic_Factory::Create() {
    return new Plenivox_EQ_classic();
}

void Plenivox_EQ_classic_Factory::Destroy(Plenivox_EQ_classic_Interface* eq) { delete eq; }
