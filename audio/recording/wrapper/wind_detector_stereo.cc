// Stereo wind detector: wind is turbulence at each microphone's port, so in the low band the
// two microphones stop agreeing; sound from a distance reaches both alike.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "wrapper/wind_cascade.h"
#include "wrapper/wind_detector.h"

namespace tessalune {
namespace {

constexpr int kLag = WindFeaturesMono::kLag;
constexpr int32_t kCorrKeep = 32440;     // 0.99 in Q15
constexpr int64_t kRhoOne = 1 << 28;     // correlation 1.0 (Q28)
constexpr int32_t kRhoRiseKeep = 32670;  // the smoothed correlation recovers slowly ...
constexpr int32_t kRhoFallKeep = 22938;  // ... and follows a drop quickly
constexpr int32_t kOnAbove = 1637;       // smoothed correlation below -0.05 ...
constexpr int32_t kOffBelow = -3276;     // ... and back above +0.1
constexpr int kOnHold = 19;              // 20 hops
constexpr int kOffHold = 39;             // 40 hops
constexpr int32_t kStatusKeep = 32735;   // the status level moves 1/1000 of the way per hop
constexpr int32_t kStatusOne = 16384;    // Q14

template <typename T>
T SmoothWide(T state, T target, int32_t keep) {
    return target + static_cast<T>((static_cast<__int128>(state - target) * keep) >> 15);
}

// The correlation sums multiply 32-bit values into 64-bit sums; the AVX2 clone runs four
// products at a time (chosen by the loader where the CPU has it), with the same integer sums.
#if defined(__x86_64__) && !defined(__clang__)
#define TESSALUNE_AVX2_CLONE __attribute__((target_clones("avx2", "default")))
#else
#define TESSALUNE_AVX2_CLONE
#endif

// The largest of the sums over i < L - 1 of left[i + 8 + lag] * right[i + 8], lag -8 to 8.
TESSALUNE_AVX2_CLONE int64_t MaxCrossCorrelation(const int32_t* left, const int32_t* right, int L) {
    int64_t h = INT64_MIN;
    for (int lag = -kLag; lag <= kLag; ++lag) {
        int64_t c = 0;
        for (int i = 0; i < L - 1; ++i) c += static_cast<int64_t>(left[i + kLag + lag]) * right[i + kLag];
        h = std::max(h, c);
    }
    return h;
}

TESSALUNE_AVX2_CLONE int64_t Energy(const int32_t* v, int n) {
    int64_t e = 0;
    for (int i = 0; i < n; ++i) e += static_cast<int64_t>(v[i]) * v[i];
    return e;
}

}  // namespace

int WindDetector::ExeStereo(const int32_t (*src)[2], int n) {
    const int hopValues = WindFeaturesMono::kMaxFrame / 2;
    std::array<std::array<int32_t, 2>, WindFeaturesMono::kMaxFrame> next{};
    int64_t filtered[WindFeaturesMono::kMaxFrame][2];
    int count = 0;
    int phase = stereoPhase_;
    for (int at = 0; at < n; at += WindFeaturesMono::kMaxFrame) {
        const int m = std::min(WindFeaturesMono::kMaxFrame, n - at);
        Cascades(stereoSections_, stereoCoefs_, src + at, filtered, m);
        for (int i = 0; i < m; ++i) {
            if (phase == 0 && count < hopValues) {
                for (int c = 0; c < 2; ++c) {
                    next[count][c] = static_cast<int32_t>(std::clamp<int64_t>(filtered[i][c], INT32_MIN, INT32_MAX));
                }
                ++count;
            }
            if (++phase == g_.factor) phase = 0;
        }
    }
    stereoPhase_ = phase;
    std::array<std::array<int32_t, 2>, WindFeaturesMono::kMaxFrame> frame{};
    std::copy_n(pairs_.begin(), stereoPrevCount_, frame.begin());
    std::copy_n(next.begin(), count, frame.begin() + stereoPrevCount_);
    std::copy_n(next.begin(), count, pairs_.begin());
    stereoPrevCount_ = count;

    const int L = g_.corrLength;
    std::array<int32_t, WindFeaturesMono::kMaxFrame> left{}, right{};
    for (int i = 0; i < WindFeaturesMono::kMaxFrame; ++i) {
        left[i] = frame[i][0];
        right[i] = frame[i][1];
    }
    const int64_t h = MaxCrossCorrelation(left.data(), right.data(), L);
    const int64_t el = Energy(left.data() + kLag, L);
    const int64_t er = Energy(right.data() + kLag, L);
    crossCorr_ = SmoothWide<int64_t>(crossCorr_, h, kCorrKeep);

    const int64_t rootL = static_cast<int64_t>(std::sqrt(static_cast<double>(el)));
    const int64_t rootR = static_cast<int64_t>(std::sqrt(static_cast<double>(er)));
    stereoLevel_ = SmoothWide<int64_t>(stereoLevel_, std::max(rootL, rootR), kCorrKeep);

    int64_t rho = kRhoOne;
    if (g_.threshold < stereoLevel_ && rootL > 0 && rootR > 0) {
        const __int128 q = (static_cast<__int128>(h) << 28) / (static_cast<__int128>(rootL) * rootR + 1);
        rho = static_cast<int64_t>(std::clamp<__int128>(q, -kRhoOne, kRhoOne));
    }
    smoothedRho_ = SmoothWide<int64_t>(smoothedRho_, rho, rho >= smoothedRho_ ? kRhoRiseKeep : kRhoFallKeep);
    const int32_t a = static_cast<int32_t>(-(smoothedRho_ >> 13));
    const int on = stereoHold_.Update(a > kOnAbove, kOnHold, a < kOffBelow, kOffHold);

    // The wind value grows with the low-band level and with how far the correlation has fallen.
    const int32_t q = static_cast<int32_t>(std::sqrt(static_cast<double>(std::llabs(rho))));
    if (firstStereo_) {
        status_ = q;
        firstStereo_ = false;
    } else {
        const int32_t step =
            static_cast<int32_t>((static_cast<int64_t>(std::abs(q - status_)) * kStatusKeep) >> 15);
        status_ = status_ > q ? q + step : q - step;
    }
    if (!on) return 0;
    const double value = static_cast<double>(stereoLevel_) *
                         std::fabs(std::log(std::max(status_, 1) / static_cast<double>(kStatusOne)));
    return static_cast<int>(std::min(value, 2147483647.0));
}

}  // namespace tessalune
