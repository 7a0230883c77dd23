// Mono wind detector: self-similarity features of the decimated low band, a small network,
// a level gate and a hold.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "wrapper/wind_detector.h"
#include "wrapper/wind_detector_coefs.h"

namespace tessalune {
namespace {

constexpr int kDecimation[kWindRateCount] = {1, 1, 1, 3, 3, 3, 6, 6, 6};
constexpr int32_t kLevelKeep = 32440;  // 0.99 in Q15: smoothing of the frame level
constexpr int32_t kScoreKeep = 31130;  // 0.95 in Q15: smoothing of the network score
constexpr int32_t kScoreOn = 13107;    // 0.4: wind starts above this ...
constexpr int32_t kScoreOff = 3277;    // 0.1: ... and ends at or below this
constexpr int kOnHold = 69;            // 70 hops (about 0.37 s at 48 kHz) above kScoreOn
constexpr int kOffHold = 199;          // 200 hops (about 1.07 s) at or below kScoreOff

int32_t Smooth(int32_t state, int32_t target, int32_t keep) {
    return target + static_cast<int32_t>((static_cast<int64_t>(state - target) * keep) >> 15);
}

}  // namespace

void WindDetectorGeometry::Init(int index, int N) {
    rateIndex = std::clamp(index, 0, kWindRateCount - 1);
    factor = kDecimation[rateIndex];
    corrLength = (N / factor - 16) & ~1;
    threshold = static_cast<int32_t>(
        (static_cast<int64_t>(std::sqrt(static_cast<double>(corrLength) * 1073741824.0)) * 52) >> 15);
}

void WindFeaturesMono::Init(const WindDetectorGeometry& g) {
    g_ = g;
    coefs_ = kWindMonoCoefs[g.rateIndex];
    section_ = Q14Section{};
    phase_ = 0;
    frame_.fill(0);
    prevCount_ = 0;
    for (auto& p : past_) p.fill(0);
    pastEnergy_.fill(0);
}

int64_t WindFeaturesMono::Exe(const int32_t* src, int n, int stride, int32_t features[3]) {
    // The previous hop's values move to the front; this hop's follow them.
    const int hopValues = kMaxFrame / 2;
    std::array<int32_t, kMaxFrame> next{};
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const int64_t y = section_.Step(coefs_, src[i * stride] >> 1);
        if (phase_ == 0 && count < hopValues)
            next[count++] = static_cast<int32_t>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX));
        phase_ = (phase_ + 1) % g_.factor;
    }
    std::array<int32_t, kMaxFrame> frame{};
    std::copy_n(frame_.begin(), prevCount_, frame.begin());
    std::copy_n(next.begin(), count, frame.begin() + prevCount_);
    std::copy_n(next.begin(), count, frame_.begin());
    prevCount_ = count;

    const int L = g_.corrLength;
    int64_t e0 = 0;
    for (int i = 0; i < L; ++i) e0 += static_cast<int64_t>(frame[i + kLag]) * frame[i + kLag];
    const double root0 = static_cast<double>(static_cast<int64_t>(std::sqrt(static_cast<double>(e0))));
    for (int k = 0; k < 3; ++k) {
        int64_t best = INT64_MIN;
        for (int lag = -kLag; lag <= kLag; ++lag) {
            int64_t c = 0;
            for (int i = 0; i < L; ++i) c += static_cast<int64_t>(past_[k][i + kLag]) * frame[i + kLag + lag];
            best = std::max(best, c);
        }
        const int64_t den = static_cast<int64_t>(root0 * std::sqrt(static_cast<double>(pastEnergy_[k])));
        features[k] = den < 1 ? 32768
                              : static_cast<int32_t>(std::clamp<__int128>(
                                    (static_cast<__int128>(best) << 15) / den, -32768, 32768));
    }
    past_[2] = past_[1];
    past_[1] = past_[0];
    past_[0] = frame;
    pastEnergy_[2] = pastEnergy_[1];
    pastEnergy_[1] = pastEnergy_[0];
    pastEnergy_[0] = e0;
    return e0;
}

void WindDetector::Init(int rateIndex, int N) {
    g_.Init(rateIndex, N);
    features_.Init(g_);
    net_.Reset();
    monoLevel_ = monoScore_ = 0;
    monoHold_ = WindHold{};
    stereoCoefs_ = {kWindStereoCoefs[g_.rateIndex][0], kWindStereoCoefs[g_.rateIndex][1],
                    kWindStereoCoefs[g_.rateIndex][2], kWindStereoCoefs[g_.rateIndex][3]};
    for (auto& ch : stereoSections_) ch.fill(Q14Section{});
    stereoPhase_ = 0;
    for (auto& p : pairs_) p = {0, 0};
    stereoPrevCount_ = 0;
    crossCorr_ = 0;
    stereoLevel_ = 0;
    smoothedRho_ = 1 << 28;
    status_ = 32768;
    firstStereo_ = true;
    stereoHold_ = WindHold{};
}

int WindDetector::ExeMono(const int32_t (*src)[2], int n, int channel) {
    int32_t f[3];
    const int64_t e0 = features_.Exe(&src[0][channel], n, 2, f);
    const int32_t y = net_.Exe(f);
    const int32_t root = static_cast<int32_t>(std::sqrt(static_cast<double>(e0)));
    monoLevel_ = Smooth(monoLevel_, root, kLevelKeep);
    // Too quiet a low band cannot be wind worth suppressing, whatever the network says.
    const int32_t a = monoLevel_ < g_.threshold ? 0 : y;
    monoScore_ = Smooth(monoScore_, a, kScoreKeep);
    return monoHold_.Update(monoScore_ > kScoreOn, kOnHold, monoScore_ <= kScoreOff, kOffHold);
}

}  // namespace tessalune
