// Gain curves of the multiband bands and the filtered-X band gains derived from them.
#include <algorithm>
#include <cmath>
#include <limits>

#include "multiband/FFT_MB.h"
#include "multiband/curve_points.h"

namespace {

// 10 * log10(61264): the band power of a full-scale band relative to 2^30.
constexpr double kBandPowerOffsetDb = 47.87205;
constexpr int64_t kBandPowerUnit = 61264;
constexpr int64_t kNeighbourFloor = 107374;    // both sums below it: the band stands alone
constexpr int32_t kMinNeighbourFactor = 3276;  // 0.1 in Q15

// Curve type 2: slope 1 at low levels, then towards the limit v in equal steps.
void TypeTwo(GainCurve_T& curve, float c, float v) {
    const float m = std::min(c - 50, v - 10);
    const float q = (v - m) / 4;
    curve = plenivox::MakeCurve({{-96.f, c < 5 ? c - 96 : -91.f},
                                 {-50.f, m},
                                 {-35.f, c < m + 2 * q + 35 ? c - 35 : m + 2 * q},
                                 {-20.f, c < m + 3 * q + 20 ? c - 20 : m + 3 * q},
                                 {0.f, v}});
}

// Curve types 100..299: the boost b (c + t, or c scaled by 1 + t/10 for types 200..299) up to
// the knee e = v - u, then towards the limit v.
void TypeHundreds(GainCurve_T& curve, float c, float v, int t, int u, bool scaled) {
    const float e = v - static_cast<float>(u);
    if (c <= 0) {
        curve = plenivox::MakeCurve(
                {{-96 - c, -96.f}, {-80.f, c - 80}, {-70.f, c - 70}, {e - c, e}, {0.f, v}});
        return;
    }
    const float b = scaled ? c * (1 + t / 10.0f) : c + static_cast<float>(t);
    const float low = std::min(c, 3.0f) - 96;
    if (e <= b - 40 && c != v) {
        const float x = (e - c) * (b - v) / (c - v);
        curve = plenivox::MakeCurve({{-96.f, low}, {-70.f, b - 70}, {x, x + b}, {0.f, v}});
        return;
    }
    curve = plenivox::MakeCurve(
            {{-96.f, low}, {-70.f, b - 70}, {-40.f, b - 40}, {e - c, e}, {0.f, v}});
}

}  // namespace

void Plenivox_FFT_MB::CalcGainCurveTable(const int* G, const int* L, int, int, int count, int type,
                                         GainCurve_T* curves) {
    for (int i = 0; i < count; ++i) {
        const float c = static_cast<float>(G[i]), v = static_cast<float>(L[i]);
        if (type == 2) {
            TypeTwo(curves[i], c, v);
        } else if (type >= 100 && type <= 199) {
            TypeHundreds(curves[i], c, v, (type % 100) / 10, type % 10, false);
        } else if (type >= 200 && type <= 299) {
            TypeHundreds(curves[i], c, v, (type % 200) / 10, type % 10, true);
        }
    }
}

void Plenivox_FFT_MB::SetBandGain(int32_t* gains, const int64_t* powers, const GainCurve_T* curves,
                                  int count) {
    int64_t p[kFilteredXBands];
    for (int i = 0; i < count; ++i) p[i] = powers[i] / kBandPowerUnit;
    for (int i = 0; i < count; ++i) {
        const int64_t below = i > 0 ? p[i - 1] : 0;
        const int64_t above = i + 1 < count ? p[i + 1] : 0;
        // How much of its neighbourhood's power the band holds: a band masked by louder
        // neighbours may be limited harder.
        const int64_t a =
                below + p[i] > kNeighbourFloor ? p[i] / (((below + p[i]) >> 15) + 2) : 0x8000;
        const int64_t b =
                p[i] + above >= kNeighbourFloor + 1 ? p[i] / (((p[i] + above) >> 15) + 2) : 0x8000;
        const double factor =
                static_cast<double>(std::max<int64_t>(std::min(a, b), kMinNeighbourFactor)) /
                32768.0;
        const double cap = mFx[i].limit * std::pow(factor, 0.7);

        const double level = powers[i] <= 0
                                     ? -96.0
                                     : std::max(10.0 * std::log10(static_cast<double>(powers[i]) /
                                                                  1073741824.0) -
                                                        kBandPowerOffsetDb,
                                                -96.0);
        const double out = Plenivox_DRC_classic::CurveOutput(curves[i], static_cast<float>(level));
        const double capDb = cap > 0 ? 20.0 * std::log10(cap / 32768.0) : -200.0;
        const double gain = 32768.0 * std::pow(10.0, (std::min(capDb, out) - level) / 20.0);
        gains[i] = static_cast<int32_t>(
                std::min(gain, static_cast<double>(std::numeric_limits<int32_t>::max())));
    }
}
