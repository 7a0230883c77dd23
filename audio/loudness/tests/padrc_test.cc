/*
 * Checks the look-ahead gain stage, then the network and fixed-point kernels beneath it. The block
 * tests set parameters, feed hops through Exe and compare the output with the input or with the dB
 * ceiling. Get_overgain can be called by itself: it takes one hop, returns the predicted over-gain
 * and leaves its features readable. The kernel tests set small inputs against results worked out
 * by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "padrc/PADRC.h"
#include "padrc/ff_nnet.h"
#include "padrc/padrc_kernels.h"
#include "signal_helpers.h"

namespace {

constexpr int kHop = Plenivox_PADRC::kHop;
constexpr int64_t kUnity = 1 << 22;

// Disabled, enabled with immediate attack and release, and a 10 dB ceiling.
class PadrcTest : public ::testing::Test {
protected:
    void Enable(int limitDb = 10) { padrc.SetPar(1, limitDb, 0, 0, 0, 0); }
    // Runs blocks until the delay line holds the signal; returns the last block's output.
    std::vector<int> Steady(const std::vector<int>& block, int blocks) {
        std::vector<int> out(block.size());
        // The same hop goes in each time, so a delay of whole hops leaves out[k] lined up with
        // in[k].
        for (int b = 0; b < blocks; ++b) padrc.Exe(out.data(), block.data(), kHop);
        return out;
    }
    Plenivox_PADRC padrc;
};

TEST_F(PadrcTest, DisabledIsAPlainCopy) {
    // The first argument enables the stage at 1. With 2 it stays off and copies without the
    // look-ahead delay.
    padrc.SetPar(2, 10, 0, 0, 0, 0);
    const std::vector<int> in = plenivox_test::sine(1000, 48000, kHop, 8000000);
    std::vector<int> out(in.size());
    padrc.Exe(out.data(), in.data(), kHop);
    EXPECT_EQ(out, in);
}

TEST_F(PadrcTest, FullScaleHighBandBlockPassesAtUnityAfterTheLookAhead) {
    // Strongest bin above 15.8 kHz: no over-gain, so a block peaking at 2^23 keeps unity gain.
    Enable();
    std::vector<int> in = plenivox_test::sine(20000, 48000, kHop, 8388000);
    // Puts the peak at exactly 2^23, which the sine alone stays just below.
    in[10] = 1 << 23;
    const std::vector<int> out = Steady(in, 3);
    for (int k = 0; k < kHop; ++k) ASSERT_EQ(out[k], in[k]) << k;
}

TEST_F(PadrcTest, QuietBlocksGetTheCeilingAndLoudOnesLess) {
    Enable(10);
    // 750 Hz has a period of 64 frames, so four periods fill a hop and repeated blocks join
    // without a jump.
    const std::vector<int> quiet = plenivox_test::sine(750, 48000, kHop, 40000);
    std::vector<int> out = Steady(quiet, 4);
    // Frame 16 is a quarter period in, at the crest, where rounding disturbs the ratio least.
    const double quietGain = static_cast<double>(out[16]) / quiet[16];
    EXPECT_NEAR(quietGain, std::pow(10.0, 0.5), 0.01);

    // Twice full scale, so at most half of the 10 dB ceiling gain is allowed: 3.162 / 2 = 1.581.
    const std::vector<int> loud = plenivox_test::sine(750, 48000, kHop, 2 * 8388607.0);
    out = Steady(loud, 4);
    const double loudGain = static_cast<double>(out[16]) / loud[16];
    EXPECT_LT(loudGain, quietGain);
    EXPECT_LE(loudGain, std::pow(10.0, 0.5) / 2 + 0.01);
}

TEST_F(PadrcTest, ShortAndOddBlocksWriteEveryFrame) {
    Enable();
    padrc.Init(48000, 2);
    // Set again after Init, so that the stage is enabled in the stereo setup too.
    Enable();
    // Two lengths below a hop, and one of a hop plus 44 frames.
    for (int frames : {1, 100, 300}) {
        const std::vector<int> in = plenivox_test::sine(440, 48000, frames, 1 << 20, 2);
        std::vector<int> out(in.size() + 2, 0x7777);
        EXPECT_EQ(padrc.Exe(out.data(), in.data(), frames), frames);
        EXPECT_EQ(out[in.size()], 0x7777);  // nothing beyond the block
    }
}

TEST_F(PadrcTest, SuppliedSpectrumReplacesTheOwnAnalysis) {
    std::vector<ComplexInt> spectrum(Plenivox_PADRC::kBins, ComplexInt{0, 0});
    // 32767 is just under 1.0 in Q15, so the supplied spectrum counts almost unweighted.
    std::vector<ComplexInt> weights(Plenivox_PADRC::kBins, ComplexInt{32767, 0});
    spectrum[10] = ComplexInt{1 << 20, 0};
    ASSERT_EQ(padrc.SpectrumPreprocess(spectrum.data(), nullptr, weights.data(), 0, 0), 0);
    const std::vector<int> in = plenivox_test::sine(
            12000, 48000, kHop, 1 << 22);  // own analysis would put it at bin 128
    padrc.Get_overgain(in.data());
    // The first feature is a bin position in Q15. It must lie near the supplied bin 10, not near
    // 128.
    EXPECT_NEAR(padrc.Features()[0] / 32768.0, 10.0, 3.0);

    padrc.Get_overgain(in.data());  // the flag only covers one block when cleared by Exe
    EXPECT_NEAR(padrc.Features()[0] / 32768.0, 10.0, 3.0);
}

TEST(PadrcNetwork, PredictsMoreOvergainForPeakyMaterialThanForTones) {
    Plenivox_PADRC tone, clicks;
    const std::vector<int> sine = plenivox_test::sine(440, 48000, 2 * kHop, 1 << 22);
    std::vector<int> sparse = plenivox_test::sine(300, 48000, 2 * kHop, 1 << 18);
    // One click for each hop: 371 is sample 115 of the second. They reach the tone's peak of 2^22
    // but stand 16 times above their own background, so the shape differs and not the peak.
    for (int at : {100, 371}) sparse[at] = 1 << 22;
    float toneOg = 0, clickOg = 0;
    // Each pass overwrites the last, so the predictions compared are those for the second hop.
    for (int b = 0; b < 2; ++b) {
        toneOg = tone.Get_overgain(sine.data() + b * kHop);
        clickOg = clicks.Get_overgain(sparse.data() + b * kHop);
    }
    EXPECT_LT(toneOg, 1.5f);
    EXPECT_GT(clickOg, toneOg + 3.0f);
    EXPECT_LE(clickOg, 10.0f);
}

TEST(PadrcKernels, DbConversionMatchesTheLogarithmAtPowersOfTwo) {
    // The output is dB in Q15, with magnitude 2^15 as 0 dB. One doubling is 6.0206 * 32768 =
    // 197283. A zero bin gets the level of magnitude 1, fifteen halvings down.
    const struct {
        int32_t re, im, expected;
    } cases[] = {
            {1 << 15, 0, 0},
            {1 << 16, 0, 197283},
            {0, 1 << 14, -197283},
            {0, 0, -15 * 197283},
    };
    for (const auto& c : cases) {
        ComplexInt bin{c.re, c.im};
        int out = 0;
        Plenivox_FFT_MB_Power_density_spectrum(&out, &bin, 1);
        EXPECT_EQ(out, c.expected) << c.re << "," << c.im;
    }
}

TEST(PadrcKernels, HistogramsPlaceValuesAtTheirEdges) {
    int edges[18];
    // The spacing is about 1724.63, so the first edge rounds to 1725 and the last to 31043.
    for (int k = 1; k <= 18; ++k) edges[k - 1] = static_cast<int>(std::lround(65536.0 * k / 38));
    const int data[] = {0, 1724, 1725, -31043, 31044, 16000};
    int hist[19];
    // hist arrives uninitialised, so the kernel has to clear it. Each value adds 0x8000 to the bin
    // of its absolute value: 16000 / 1724.63 is 9.28, so bin 9.
    GetHistogram_int(hist, edges, 19, data, 6);
    EXPECT_EQ(hist[0], 2 * 0x8000);  // 0 and 1724 lie below the first edge
    EXPECT_EQ(hist[1], 0x8000);      // 1725 on it starts the equal steps
    EXPECT_EQ(hist[9], 0x8000);      // 16000
    EXPECT_EQ(hist[17], 0x8000);     // |-31043| on the last edge
    EXPECT_EQ(hist[18], 0x8000);     // above it

    int levels[19] = {};
    // The lower limit opens level 1 and the upper limit still belongs to level 17. One above it
    // goes to the last level.
    const int db[] = {0, 724537, 3076551, 3076552};
    GetHistogram_dB_asm(levels, 19, db, 4, 724537, 3076551, 7760);
    EXPECT_EQ(levels[0], 0x8000);
    EXPECT_EQ(levels[1], 0x8000);
    EXPECT_EQ(levels[17], 0x8000);
    EXPECT_EQ(levels[18], 0x8000);
}

TEST(PadrcKernels, NeuronLayerSaturatesAndRounds) {
    int weights[4 * 4] = {};
    const int biases[4] = {1, -1, 0, 0};
    weights[0] = 256;  // input 0 -> output 0: 2 * 256 * x / 1024 = x / 2
    const int in[4] = {3, 0, 0, 0};
    int out[4];
    PV_FF_nnet_NeuronLayer1(out, in, weights, biases, 0, 4, 4);
    EXPECT_EQ(out[0], 1 + 2);  // 1.5 rounds up
    // The weights into this output are zero, so its bias comes through alone.
    EXPECT_EQ(out[1], -1);
    // x / (1 + |x|) with 32768 as 1.0: 1 / 2 is 16384, and the sign is kept.
    EXPECT_EQ(plenivox::Softsign(32768), 16384);
    EXPECT_EQ(plenivox::Softsign(-32768), -16384);
}

}  // namespace
