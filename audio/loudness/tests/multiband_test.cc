/*
 * Checks the multiband engine, which works in hops of 256 frames, and the tables and arithmetic
 * below it. The fixture sets an engine to unity, so its output must match the input apart from
 * latency, and tests then vary the limiter, mode, channel count or high-pass. Exe_Buffered adds
 * one hop of delay to gather input, while Exe works on the caller's block directly. The curve and
 * band tests need no engine: they check gain-curve points, weight sums and fixed-point band power
 * on their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "delay_check.h"
#include "multiband/FFT_MB.h"
#include "multiband/band_weights.h"
#include "signal_helpers.h"

namespace {

constexpr int kHop = Plenivox_FFT_MB::kHop;
constexpr int kFilteredXDelay = kHop + 1;  // N/2 + 1 of the linear-phase FIR

// An engine set up as the Legacy and Music engines do, with every band at unity: gain 0 dB,
// limit 0 dB (curve type 2 is then the identity), immediate attack and release.
class MultibandTest : public ::testing::Test {
protected:
    void SetUp() override { Configure(mb, 1, 1); }

    // Mode 1 is the Filtered-X path and -1 the hybrid one. elementZero goes into the first gain
    // entry, which should matter in hybrid mode at most.
    static void Configure(Plenivox_FFT_MB& engine, int channels, int mode, int elementZero = 0) {
        engine.Init(48000, channels, 8);
        engine.SetPar_PreDRC_Mode(0);
        engine.SetPar_HPF(0, 0, 8, 0);
        std::array<int, 12> g{}, l{}, a{}, r{};
        g[0] = elementZero;
        engine.SetPar_MBDRC(1, g.data(), l.data(), a.data(), r.data(), 12, 2, mode);
        // Zeros here do not take the limiter out of the path: its look-ahead hop stays until
        // Configure_OBDRC(0, 1) releases it.
        engine.SetPar_OBDRC(0, 0, 0, 0, 0, 0, 0, 0);
    }

    std::vector<int> Run(const std::vector<int>& in) {
        std::vector<int> out(in.size());
        // The engine counts frames, so the interleaved length is divided by the channel count.
        mb.Exe_Buffered(out.data(), const_cast<int*>(in.data()),
                        static_cast<int>(in.size()) / channels);
        return out;
    }

    Plenivox_FFT_MB mb;
    // Must equal the count given to Configure, or Run passes the wrong number of frames.
    int channels = 1;
};

TEST_F(MultibandTest, FilteredXAtUnityIsADelayedCopy) {
    mb.Configure_OBDRC(0, 1);  // no output limiter: its look-ahead would add a hop
    const std::vector<int> in = plenivox_test::random_samples(12 * kHop, 200000, 7);
    const std::vector<int> out = Run(in);
    // 256 frames of buffering plus 257 of filter delay, 513 in all.
    const int delay = kHop + kFilteredXDelay;
    for (int n = 0; n < kHop; ++n) ASSERT_EQ(out[n], 0) << "buffering delay is silent";
    // Taps of very nearly unity gain.
    EXPECT_LT(plenivox_test::worst_delayed_error(out, in, delay, 4 * kHop), 200000 * 0.01);
}

TEST_F(MultibandTest, OutputLimiterAddsOneHopOfLookAhead) {
    const std::vector<int> in = plenivox_test::random_samples(12 * kHop, 100000, 3);
    const std::vector<int> out = Run(in);
    // 2 * 256 + 257 is 769, the same latency that the interface tests expect of the full chain.
    const int delay = 2 * kHop + kFilteredXDelay;
    EXPECT_LT(plenivox_test::worst_delayed_error(out, in, delay, 6 * kHop), 100000 * 0.01);
}

TEST_F(MultibandTest, AReleasedLimiterIsBuiltAgainWhenKept) {
    mb.Configure_OBDRC(0, 1);
    // If the look-ahead were not rebuilt, the delay would be 513, and random samples compared at
    // 769 would not match.
    mb.Configure_OBDRC(0, 0);  // keep the limiter again: its look-ahead is back
    const std::vector<int> in = plenivox_test::random_samples(12 * kHop, 100000, 3);
    const std::vector<int> out = Run(in);
    const int delay = 2 * kHop + kFilteredXDelay;
    EXPECT_LT(plenivox_test::worst_delayed_error(out, in, delay, 6 * kHop), 100000 * 0.01);
}

TEST_F(MultibandTest, HybridAtUnityKeepsTheMagnitudeOfTones) {
    channels = 2;
    Configure(mb, 2, -1);
    mb.Configure_OBDRC(0, 1);
    for (double freq : {100.0, 300.0, 1000.0}) {
        Configure(mb, 2, -1);
        const std::vector<int> in = plenivox_test::sine(freq, 48000, 40 * kHop, 1000000, 2);
        const std::vector<int> out = Run(in);
        // Measured from hop 30 of 40 on, after start-up. Comparing peaks leaves phase and delay
        // free, and 15000 in 1000000 is about 0.13 dB.
        EXPECT_NEAR(plenivox_test::peak(out, 30 * kHop, 2, 0), 1000000, 15000) << freq;
        EXPECT_NEAR(plenivox_test::peak(out, 30 * kHop, 2, 1), 1000000, 15000) << freq;
    }
}

TEST_F(MultibandTest, ElementZeroIsIgnoredInFilteredXMode) {
    Plenivox_FFT_MB other;
    // The first gain entry is 9 here and 0 in mb, with all else equal, so bit-exact output shows
    // that the value has no effect.
    Configure(other, 1, 1, 9);
    const std::vector<int> in = plenivox_test::random_samples(6 * kHop, 3000000, 11);
    std::vector<int> a(in.size()), b(in.size());
    mb.Exe_Buffered(a.data(), const_cast<int*>(in.data()), static_cast<int>(in.size()));
    other.Exe_Buffered(b.data(), const_cast<int*>(in.data()), static_cast<int>(in.size()));
    EXPECT_EQ(a, b);
}

TEST_F(MultibandTest, ExeWritesSilenceForATailShorterThanAHop) {
    std::vector<int> in = plenivox_test::random_samples(300, 100000, 5);
    std::vector<int> out(300, 12345);
    // 300 frames are one hop and 44 more. The tail must be overwritten with zeros, not left at
    // 12345, and still counts in the return value.
    EXPECT_EQ(mb.Exe(out.data(), in.data(), 300), 300);
    for (int n = kHop; n < 300; ++n) EXPECT_EQ(out[n], 0);
}

TEST_F(MultibandTest, HighPassCanBeEnabledAgainAfterARelease) {
    // SetUp switched the high-pass off, so this turns it on in a configured engine. A 30 Hz tone
    // must then fall below 5%, about -26 dB, against the 200 Hz cutoff.
    mb.SetPar_HPF(1, 200, 8, 0);
    mb.Configure_OBDRC(0, 1);
    const std::vector<int> low = plenivox_test::sine(30, 48000, 40 * kHop, 1000000);
    const double attenuated = plenivox_test::peak(Run(low), 30 * kHop);
    EXPECT_LT(attenuated, 1000000 * 0.05);
}

TEST(MultibandCurves, TableExamples) {
    struct Case {
        int type, c, v;
        std::vector<std::pair<float, float>> points;
    };
    // Each row gives type, c, v and the expected points in dB. In the first, input -50 maps to -50
    // + 13 = -37 and 0 maps to v, -9. In the last, -80 maps to -80 - 5 = -85, and the point at
    // input 2, which is v - c, comes before the one at 0, so inputs need not rise.
    const Case cases[] = {
            {2, 13, -9, {{-96, -91}, {-50, -37}, {-35, -23}, {-20, -16}, {0, -9}}},
            {111, 5, -6, {{-96, -93}, {-70, -64}, {-40, -34}, {-12, -7}, {0, -6}}},
            {2, 0, 0, {{-96, -96}, {-50, -50}, {-35, -35}, {-20, -20}, {0, 0}}},
            {100, -5, -3, {{-91, -96}, {-80, -85}, {-70, -75}, {2, -3}, {0, -3}}},
    };
    for (const Case& c : cases) {
        GainCurve_T curve{};
        Plenivox_FFT_MB::CalcGainCurveTable(&c.c, &c.v, 0, 0, 1, c.type, &curve);
        ASSERT_EQ(curve.points, static_cast<int>(c.points.size())) << c.type;
        for (size_t i = 0; i < c.points.size(); ++i) {
            EXPECT_FLOAT_EQ(curve.in[i], c.points[i].first) << c.type << " point " << i;
            EXPECT_FLOAT_EQ(curve.out[i], c.points[i].second) << c.type << " point " << i;
        }
    }
    GainCurve_T untouched{};
    untouched.points = 3;
    const int c = 1, v = -1;
    // Type 7 matches no curve, and the call must then leave the caller's table alone, including
    // its point count.
    Plenivox_FFT_MB::CalcGainCurveTable(&c, &v, 0, 0, 1, 7, &untouched);
    EXPECT_EQ(untouched.points, 3);
}

TEST(MultibandBands, WeightsHaveThePromisedSums) {
    for (int k = 0; k <= 256; ++k) {
        double synthesis = 0, analysis = 0;
        for (int b = 0; b < plenivox::kFilteredXBands; ++b) {
            const plenivox::BandSpan& s = plenivox::kSynthesisBands[b];
            if (k >= s.first && k <= s.last) synthesis += s.weights[k - s.first];
            const plenivox::BandSpan& a = plenivox::kAnalysisBands[b];
            if (k >= a.first && k <= a.last) analysis += std::pow(a.weights[k - a.first], 2);
        }
        // Synthesis weights add up directly to 32768, unity in Q15, so the bands rebuild each bin
        // at its level. Analysis weights act on power, so their squares are summed, and bin 0 is
        // expected at half.
        EXPECT_NEAR(synthesis, 32768, 2) << k;
        EXPECT_NEAR(analysis / (32768.0 * 32768.0), k == 0 ? 0.5 : 1.0, 0.001) << k;
    }
}

// Band power against its 128-bit form, on program-level spectra, spectra whose terms reach
// 2^53 (large unsaturated sums) and full-scale ones (whose sums saturate), and at the corner
// where re and im are both INT32_MIN.
TEST(MultibandBands, BandPowerMatchesItsWideForm) {
    const auto model = [](const ComplexInt* x, const plenivox::BandSpan& band) {
        __int128 power = 0;
        for (int k = band.first; k <= band.last; ++k) {
            const int64_t w = band.weights[k - band.first];
            // With both parts at INT32_MIN this is 2^62 + 2^62 = 2^63, one more than int64_t
            // holds, hence the wide type.
            const __int128 magnitude = static_cast<__int128>(x[k].re) * x[k].re +
                                       static_cast<__int128>(x[k].im) * x[k].im;
            // The squared weight returns to Q15 before it multiplies: 16384 gives 2^28 >> 15 =
            // 8192, a quarter. Both shifts drop low bits and the clamp acts after each addition,
            // so BandPower must keep this order to match exactly.
            power = std::min<__int128>(power + ((magnitude * ((w * w) >> 15)) >> 15), INT64_MAX);
        }
        return static_cast<int64_t>(power);
    };
    constexpr int kBins = 257;
    for (int magnitude : {1 << 20, 1 << 26, INT32_MAX}) {
        const auto re = plenivox_test::random_samples(kBins, magnitude, 21);
        const auto im = plenivox_test::random_samples(kBins, magnitude, 22);
        std::vector<ComplexInt> spectrum(kBins);
        for (int k = 0; k < kBins; ++k) spectrum[k] = {re[k], im[k]};
        if (magnitude == INT32_MAX) spectrum[40] = {INT32_MIN, INT32_MIN};
        for (const auto& band : plenivox::kAnalysisBands) {
            ASSERT_EQ(plenivox::BandPower(spectrum.data(), band), model(spectrum.data(), band))
                    << "bins " << band.first << ".." << band.last;
        }
    }
}

}  // namespace
