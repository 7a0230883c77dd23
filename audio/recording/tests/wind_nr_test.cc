// Wind suppression: the level that wind values drive, and what each path does to the spectra.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "wind/Tessalune_WindNR.h"

namespace {

constexpr int kBins = 257;
using Spectrum = std::array<ComplexInt, kBins>;

Spectrum NoiseSpectrum(std::mt19937& rng, int amplitude) {
    std::uniform_int_distribution<int> d(-amplitude, amplitude);
    Spectrum s;
    for (auto& b : s) b = {d(rng), d(rng)};
    return s;
}

double Energy(const Spectrum& s, int from, int to) {
    double e = 0;
    for (int k = from; k < to; ++k)
        e += static_cast<double>(s[k].re) * s[k].re + static_cast<double>(s[k].im) * s[k].im;
    return e;
}

struct LevelCase {
    std::vector<std::pair<int, int>> values;  // (wind value, hops)
    int target;
};

}  // namespace

TEST(WindNRLevel, WindValuesHoldTheTargetLevel) {
    const LevelCase cases[] = {
        {{{2000, 187}}, 65536},
        {{{2000, 186}}, 32768},
        {{{2000, 100}, {3500, 1}, {2000, 86}}, 65536},  // a strong value keeps the count going
        {{{2000, 100}, {1200, 1}, {2000, 86}}, 32768},  // a calm value restarts it
        {{{4000, 187}}, 98304},
        {{{1, 1}}, 32768},  // the one-microphone detector's "wind"
        {{{4000, 187}, {0, 1}}, 0},
    };
    for (const auto& c : cases) {
        Tessalune_WindNR nr;
        nr.Init(512, 48000);
        for (auto [v, n] : c.values) {
            for (int i = 0; i < n; ++i) nr.SetPar(v, 0);
        }
        EXPECT_EQ(nr.TargetLevel(), c.target);
    }
}

TEST(WindNRLevel, CurrentLevelFollowsTheTargetWithALongTimeConstant) {
    Tessalune_WindNR nr;
    nr.Init(512, 48000);
    nr.SetPar(4000, 0);
    for (int i = 0; i < 187; ++i) nr.SetPar(4000, 0);
    Spectrum l{}, r{};
    nr.Exe(l.data(), r.data());
    EXPECT_GT(nr.CurrentLevel(), 0);
    EXPECT_LT(nr.CurrentLevel(), 200);
    for (int i = 0; i < 20000; ++i) nr.Exe(l.data(), r.data());
    EXPECT_EQ(nr.CurrentLevel(), 98304);
    EXPECT_EQ(nr.Fade(), 32768);
    EXPECT_EQ(nr.Band(), 11);
    nr.SetPar(0, 0);
    for (int i = 0; i < 20000; ++i) nr.Exe(l.data(), r.data());
    EXPECT_EQ(nr.CurrentLevel(), 0);
    EXPECT_EQ(nr.Fade(), 0);
}

TEST(WindNR, LocationOtherThanZeroOrNoLevelLeavesSpectraAlone) {
    std::mt19937 rng(1);
    for (int location : {0, 1, 5}) {
        Tessalune_WindNR nr;
        nr.SetMicMod(location);
        if (location != 0) nr.SetPar(5000, 0);  // wind, yet the location keeps the stage out
        const Spectrum l0 = NoiseSpectrum(rng, 1 << 20), r0 = NoiseSpectrum(rng, 1 << 20);
        Spectrum l = l0, r = r0;
        for (int i = 0; i < 50; ++i) nr.Exe(l.data(), r.data());
        EXPECT_EQ(0, std::memcmp(l.data(), l0.data(), sizeof l)) << location;
        EXPECT_EQ(0, std::memcmp(r.data(), r0.data(), sizeof r)) << location;
    }
}

TEST(WindNR, StereoCutsIncoherentBinsAndKeepsCoherentOnes) {
    std::mt19937 rng(7);
    Tessalune_WindNR coherent, incoherent;
    double keptCoherent = 0, keptIncoherent = 0, input = 0;
    for (int hop = 0; hop < 400; ++hop) {
        coherent.SetPar(2000, 0);
        incoherent.SetPar(2000, 0);
        const Spectrum a = NoiseSpectrum(rng, 1 << 22), b = NoiseSpectrum(rng, 1 << 22);
        Spectrum l1 = a, r1 = a, l2 = a, r2 = b;
        coherent.Exe(l1.data(), r1.data());
        incoherent.Exe(l2.data(), r2.data());
        if (hop >= 300) {
            input += Energy(a, 20, kBins);
            keptCoherent += Energy(l1, 20, kBins);
            keptIncoherent += Energy(l2, 20, kBins);
        }
    }
    // Identical channels lose only the undershoot of the magnitude estimate on the real axis;
    // unrelated channels are taken for wind in every bin.
    EXPECT_GT(keptCoherent / input, 0.95);
    EXPECT_LT(keptIncoherent / input, 0.5);
}

TEST(WindNR, StereoShelfCutsTheLowestBinsByTheLevel) {
    Tessalune_WindNR nr;
    for (int i = 0; i < 187; ++i) nr.SetPar(4000, 0);
    Spectrum l{}, r{};
    for (int i = 0; i < 20000; ++i) {
        l.fill({1 << 20, 0});
        r = l;
        nr.Exe(l.data(), r.data());
    }
    // Band 11 at full fade: bins 0 to 5 by 4125, bin 11 by 23197 (Q15); above, coherent bins keep
    // their level but for the percent the coherence estimate takes.
    EXPECT_NEAR(l[0].re, (1 << 20) / 32768 * 4125, 132000 * 0.015);
    EXPECT_NEAR(l[11].re, (1 << 20) / 32768 * 23197, 742304 * 0.015);
    EXPECT_NEAR(l[12].re, 1 << 20, (1 << 20) * 0.015);
}

TEST(WindNR, MicUseSelectsTheMonoPathOnTheKeptMicrophone) {
    std::mt19937 rng(3);
    Tessalune_WindNR nr;
    nr.SetPar(1, 2);  // right microphone in use
    const Spectrum l0 = NoiseSpectrum(rng, 1 << 20), r0 = NoiseSpectrum(rng, 1 << 20);
    Spectrum l = l0, r = r0;
    nr.Exe(l.data(), r.data());
    EXPECT_EQ(0, std::memcmp(l.data(), l0.data(), sizeof l));
    EXPECT_LT(Energy(r, 0, kBins), Energy(r0, 0, kBins));  // the first frame is a rise in every bin
}

TEST(WindNR, MonoPullsDownABroadGustAndThenRecovers) {
    std::mt19937 rng(5);
    Tessalune_WindNR nr;
    nr.SetPar(1, 1);
    Spectrum l, r{};
    for (int hop = 0; hop < 60; ++hop) {  // steady background
        l = NoiseSpectrum(rng, 1 << 12);
        nr.Exe(l.data(), r.data());
    }
    Spectrum gust = NoiseSpectrum(rng, 1 << 18);  // 36 dB rise across every bin
    l = gust;
    nr.Exe(l.data(), r.data());
    EXPECT_LT(Energy(l, 4, kBins), 0.5 * Energy(gust, 4, kBins));
    for (int hop = 0; hop < 300; ++hop) {  // steady again: the masks decay, the gains return to 1
        l = NoiseSpectrum(rng, 1 << 12);
        nr.Exe(l.data(), r.data());
    }
    const Spectrum quiet = NoiseSpectrum(rng, 1 << 12);
    l = quiet;
    nr.Exe(l.data(), r.data());
    EXPECT_NEAR(Energy(l, 4, kBins) / Energy(quiet, 4, kBins), 1.0, 0.02);
}
