// Hiss reduction: settled gains against quiet and loud profiles, profile choice by mode and
// location, the profile exponent, untouched bins, and the tuning section's bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "hiss/Tessalune_HissNR.h"

namespace {

constexpr int kBins = Tessalune_HissNR::kBins;
constexpr int kHigh = 1 << 20;   // profile 2^51: far above the test spectrum's band power
constexpr int kLow = 1;          // profile 1: far below it

using Spectrum = std::vector<ComplexInt>;

Spectrum Flat(int re = 1 << 20, int im = -(1 << 19)) { return Spectrum(kBins, ComplexInt{re, im}); }

// Hiss section: enable, then eight profiles (left/right normal, locations 1 and 7, mode 5,
// mode 5 with locations 1 and 7), each 32 high words, 32 low words and an exponent.
std::vector<int> Section(const std::array<int, 8>& high, const std::array<int, 8>& exponent = {}, int enable = 1) {
    std::vector<int> v{enable};
    for (int b = 0; b < 8; ++b) {
        v.insert(v.end(), 32, high[b] == kLow ? 0 : high[b]);
        v.insert(v.end(), 32, high[b] == kLow ? 1 : 0);
        v.push_back(exponent[b]);
    }
    return v;
}

// Runs the same spectrum through the stage for 60 frames and returns the last output.
std::pair<Spectrum, Spectrum> Settle(Tessalune_HissNR& hiss, const Spectrum& in = Flat()) {
    Spectrum l, r;
    for (int i = 0; i < 60; ++i) {
        l = in;
        r = in;
        hiss.Exe(l.data(), r.data());
    }
    return {l, r};
}

Tessalune_HissNR Tuned(const std::vector<int>& section, int mode = 1, int location = 0) {
    Tessalune_HissNR hiss;
    hiss.Init(512, 48000);
    EXPECT_EQ(hiss.SetPar(section.data(), 0, static_cast<int>(section.size())), 521);
    hiss.SetHISSMod(mode);
    hiss.SetMicMod(location);
    return hiss;
}

double GainOf(const Spectrum& out, const Spectrum& in, int bin) { return double(out[bin].re) / in[bin].re; }

TEST(HissNR, LoudProfileSettlesAtTheMinimumGainAboveTheFloor) {
    auto hiss = Tuned(Section({kHigh, kHigh, kHigh, kHigh, kHigh, kHigh, kHigh, kHigh}));
    const Spectrum in = Flat();
    const auto [l, r] = Settle(hiss, in);
    for (int k = 0; k < 254; ++k) {
        ASSERT_NEAR(GainOf(l, in, k), 1.0 - 1.0 / 1.3, 0.002) << k;
        ASSERT_NEAR(GainOf(r, in, k), 1.0 - 1.0 / 1.3, 0.002) << k;
    }
    EXPECT_EQ(l[254].re, 0);
    EXPECT_EQ(r[255].im, 0);
    EXPECT_EQ(l[256].re, in[256].re);
    EXPECT_EQ(r[256].im, in[256].im);
}

TEST(HissNR, QuietProfileLeavesTheSignalNearlyUnchanged) {
    auto hiss = Tuned(Section({kLow, kLow, kLow, kLow, kLow, kLow, kLow, kLow}));
    const Spectrum in = Flat();
    const auto [l, r] = Settle(hiss, in);
    for (int k = 0; k < 254; ++k) ASSERT_NEAR(GainOf(l, in, k), 1.0, 0.001) << k;
    EXPECT_EQ(l[255].re, 0);
}

TEST(HissNR, ProfilePairByModeAndLocation) {
    struct Case {
        int mode;
        int location;
        int quietBlock;  // the left profile that should be in use
    };
    for (const Case c : {Case{1, 0, 0}, Case{1, 3, 0}, Case{1, 1, 2}, Case{1, 7, 2}, Case{5, 0, 4}, Case{5, 6, 4},
                         Case{5, 1, 6}, Case{5, 7, 6}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " location " << c.location);
        std::array<int, 8> high;
        high.fill(kHigh);
        high[c.quietBlock] = kLow;
        auto hiss = Tuned(Section(high), c.mode, c.location);
        const Spectrum in = Flat();
        const auto [l, r] = Settle(hiss, in);
        EXPECT_NEAR(GainOf(l, in, 10), 1.0, 0.001);
        EXPECT_NEAR(GainOf(r, in, 10), 1.0 - 1.0 / 1.3, 0.002);
    }
}

TEST(HissNR, ProfileExponentScalesByFour) {
    const std::array<int, 8> base = {1 << 9, 1 << 9, 1 << 9, 1 << 9, 1 << 9, 1 << 9, 1 << 9, 1 << 9};
    const std::array<int, 8> scaled = {1 << 11, 1 << 11, 1 << 11, 1 << 11, 1 << 11, 1 << 11, 1 << 11, 1 << 11};
    auto a = Tuned(Section(base));
    auto b = Tuned(Section(scaled, {1, 1, 1, 1, 1, 1, 1, 1}));
    const auto [la, ra] = Settle(a);
    const auto [lb, rb] = Settle(b);
    for (int k = 0; k < kBins; ++k) {
        ASSERT_EQ(la[k].re, lb[k].re) << k;
        ASSERT_EQ(ra[k].im, rb[k].im) << k;
    }
    // The profile sits in the spectrum's range, so the gain lies strictly between its limits.
    EXPECT_GT(la[20].re, Flat()[20].re * 0.25);
    EXPECT_LT(la[20].re, Flat()[20].re * 0.999);
}

TEST(HissNR, DisabledOrLocationTwoLeavesSpectraUntouched) {
    const std::array<int, 8> high = {kHigh, kHigh, kHigh, kHigh, kHigh, kHigh, kHigh, kHigh};
    auto disabled = Tuned(Section(high, {}, 0));
    auto location2 = Tuned(Section(high), 1, 2);
    auto location8 = Tuned(Section(high), 1, 8);
    for (auto* hiss : {&disabled, &location2, &location8}) {
        const auto [l, r] = Settle(*hiss);
        for (int k = 0; k < kBins; ++k) ASSERT_EQ(l[k].re, Flat()[k].re);
    }
    // Init disables the stage again until the tuning comes back.
    auto reinit = Tuned(Section(high));
    reinit.Init(512, 48000);
    EXPECT_EQ(Settle(reinit).first[5].re, Flat()[5].re);
}

TEST(HissNR, SilenceStaysSilentAndExtremeValuesStayBounded) {
    auto hiss = Tuned(Section({kHigh, kLow, kHigh, kLow, kHigh, kLow, kHigh, kLow}));
    const auto [l, r] = Settle(hiss, Flat(0, 0));
    for (int k = 0; k < kBins; ++k) ASSERT_EQ(l[k].re, 0);
    const auto [l2, r2] = Settle(hiss, Flat(INT32_MIN, INT32_MAX));
    EXPECT_LE(std::abs(double(r2[3].re)), 2147483648.0);
}

TEST(HissNR, SectionBounds) {
    const auto section = Section({kHigh, kHigh, kHigh, kHigh, kHigh, kHigh, kHigh, kHigh});
    std::vector<int> padded(5, 0);
    padded.insert(padded.end(), section.begin(), section.end());
    Tessalune_HissNR hiss;
    EXPECT_EQ(hiss.SetPar(padded.data(), 5, 526), 526);
    EXPECT_EQ(hiss.SetPar(padded.data(), 5, 525), 525);  // one value short
    EXPECT_EQ(hiss.SetPar(padded.data(), 6, 526), 526);
    EXPECT_EQ(hiss.SetPar(padded.data(), -1, 526), 526);
    EXPECT_EQ(hiss.SetPar(padded.data(), 600, 526), 526);
    EXPECT_EQ(hiss.SetPar(nullptr, 0, 600), 600);
    EXPECT_EQ(hiss.GetPar_NowProcessing(), 1);
}

}  // namespace
