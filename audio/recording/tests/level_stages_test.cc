// DC remover, DRC and PreDRC: filter bands by rate and mode, start-up delay, settling and
// make-up gains, and input gains by microphone location.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "level/Tessalune_DCRemover.h"
#include "level/Tessalune_DRC.h"
#include "level/Tessalune_PreDRC.h"
#include "level/level_curve.h"
#include "level/ombrix_biquad.h"
#include "tests/signal.h"

namespace tessalune::test {
namespace {

constexpr int kBlock = 256;
constexpr double kMinus6Db = 8388608.0 * 0.5011872336272722;  // -6 dB of full scale 2^23

TEST(BiquadKernel, TruncationErrorFeedsTheNextSampleAndStereoStepsOverTheOtherChannel) {
    const int half[] = {1 << 29, 0, 0, 0, 0, 0};  // gain 0.5
    int state[5] = {};
    int data[] = {1, 99, 1, 99, 1, 99, 1, 99};
    Ombrix_BQ_narrow_int2int(data, half, state, 4);
    // 0.5 per sample: the carried low word makes every second output 1.
    EXPECT_EQ(std::vector<int>(data, data + 8), (std::vector<int>{0, 99, 1, 99, 0, 99, 1, 99}));

    const int unity[] = {1 << 30, 0, 0, 0, 0, 0};
    int mono[] = {-5, 7, 8388607, -8388608};
    int monoState[5] = {};
    Ombrix_BQ_narrow_int2int_m(mono, unity, monoState, 4);
    EXPECT_EQ(std::vector<int>(mono, mono + 4), (std::vector<int>{-5, 7, 8388607, -8388608}));
    EXPECT_EQ(monoState[0], -8388608 * 4);  // x1 keeps the scaled input
    Ombrix_BQ_narrow_int2int_m(mono, unity, monoState, 0);
    EXPECT_EQ(mono[0], -5);
}

struct BandCase {
    int rate;
    int mode;
    double hz;
    double minDb;
    double maxDb;
};

TEST(DCRemover, PassesAndStopsBandsByRateAndMode) {
    const BandCase cases[] = {
        {48000, 1, 1000, -0.2, 0.2},  {48000, 1, 80, -3.0, 0.0},    {48000, 1, 50, -20.0, -3.0},
        {48000, 1, 20, -99, -15.0},   {44100, 1, 1000, -0.2, 0.2},  {44100, 1, 20, -99, -15.0},
        {48000, 6, 1500, -1.5, 0.5},  {48000, 6, 100, -99, -10.0},  {48000, 6, 12000, -99, -15.0},
        {44100, 6, 1500, -1.5, 0.5},  {44100, 6, 12000, -99, -15.0}, {16000, 1, 1000, -0.3, 0.3},
        {16000, 1, 100, -4.0, -2.0},  {16000, 1, 25, -99, -20.0},   {16000, 6, 25, -99, -20.0},
        {8000, 1, 1000, -0.3, 0.3},   {8000, 1, 25, -99, -20.0},    {32000, 1, 100, -4.0, -2.0},
        {24000, 1, 100, -4.0, -2.0},  {22050, 1, 100, -4.0, -2.0},  {12345, 1, 5, -99, -15.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz mode " << c.mode << " at " << c.hz << " Hz");
        Tessalune_DCRemover remover;
        remover.Init(c.rate, 0);
        remover.DCRemoverMod(c.mode);
        const Frames in = Sine(c.rate, c.hz, c.rate, 1 << 20);
        const Frames out = RunBlocks(remover, in);
        const double gain = RmsDb(out, 0, in.size() / 2, in.size()) - RmsDb(in, 0, in.size() / 2, in.size());
        EXPECT_GE(gain, c.minDb);
        EXPECT_LE(gain, c.maxDb);
        EXPECT_NEAR(RmsDb(out, 1, in.size() / 2, in.size()), RmsDb(out, 0, in.size() / 2, in.size()), 1e-6);
    }
}

TEST(DCRemover, ModesZeroAndFourCopyTheInput) {
    const Frames in = Sine(2048, 20, 48000, 1 << 20, 0.5);
    for (int mode : {0, 4}) {
        Tessalune_DCRemover remover;
        remover.Init(48000, 0);
        remover.DCRemoverMod(mode);
        EXPECT_EQ(RunBlocks(remover, in), in);
    }
}

TEST(LevelCurve, SlopeOneBelowFlatAboveInterpolatedBetween) {
    const int x[] = {-60, -40, -6, 0};
    const int y[] = {-50, -40, -10, -3};
    EXPECT_FLOAT_EQ(compute_value(x, y, 4, -80.0f), -70.0f);
    EXPECT_FLOAT_EQ(compute_value(x, y, 4, 5.0f), -3.0f);
    EXPECT_FLOAT_EQ(compute_value(x, y, 4, -50.0f), -45.0f);
    EXPECT_FLOAT_EQ(compute_value2(x, y, 4, -3.0f), -6.5f);
    EXPECT_FLOAT_EQ(compute_value(x, y, 0, -12.5f), -12.5f);
}

TEST(DRC, FreshUnitsDelayByTwoLookAheadsWithSilence) {
    auto drc = std::unique_ptr<Tessalune_DRC_Interface, decltype(&Tessalune_DRC_Factory::Destroy)>(
        Tessalune_DRC_Factory::Create(), &Tessalune_DRC_Factory::Destroy);
    drc->Init(48000);
    drc->SetPar(1);
    const Frames in = Constant(1024, 100000, -100000);
    const Frames out = RunBlocks(*drc, in);
    for (int n = 0; n < 480; ++n) ASSERT_EQ(out[n], (std::array<int, 2>{0, 0})) << n;
    EXPECT_NE(out[480][0], 0);
    EXPECT_NEAR(out[480][0], -out[480][1], 2);  // each unit floors its product
}

TEST(DRC, ModeThreePassesUnchanged) {
    Tessalune_DRC drc;
    drc.Init(48000);
    drc.SetPar(3);
    const Frames in = Sine(4096, 440, 48000, 8000000);
    EXPECT_EQ(RunBlocks(drc, in), in);
}

TEST(DRC, LoudSteadyInputSettlesAtMostAtMinusSixDb) {
    Tessalune_DRC drc;
    drc.Init(48000);
    drc.SetPar(1);
    // Full-scale square wave: mean power level 0 dB.
    Frames in(48000 * 4);
    for (size_t n = 0; n < in.size(); ++n) in[n] = (n / 50) % 2 ? std::array<int, 2>{8388607, 8388607}
                                                                : std::array<int, 2>{-8388607, -8388607};
    const Frames out = RunBlocks(drc, in);
    const double level = RmsDb(out, 0, in.size() - 48000, in.size()) - 20 * std::log10(8388608.0);
    EXPECT_LE(level, -6.0);
    EXPECT_GE(level, -8.0);
    for (const auto& f : out) ASSERT_LE(std::abs(f[0]), 8388607);
}

TEST(DRC, LongQuietPassageGainsFullMakeUp) {
    Tessalune_DRC drc;
    drc.Init(48000);
    drc.SetPar(1);
    // -60 dB mean power: curve 1 gives -52 dB, the long-term curve adds 19 dB.
    const double amplitude = 8388608.0 * std::pow(10.0, -60.0 / 20.0) * std::sqrt(2.0);
    const Frames in = Sine(48000 * 10, 1000, 48000, amplitude);
    const Frames out = RunBlocks(drc, in);
    const double gain = RmsDb(out, 0, in.size() - 24000, in.size()) - RmsDb(in, 0, in.size() - 24000, in.size());
    EXPECT_NEAR(gain, 27.0, 0.3);
}

// After a quiet passage the compressor's make-up gain lifts a sudden loud burst far past full
// scale, and the peak limiter behind it must bring every frame under its ceiling of -1 dBFS:
// also the burst's own first frames, which leave the limiter's delay line (5 ms) before the
// end of the 256-frame block its gain was measured on, so before a ramp over the whole block
// would have reached that gain (at 16 kHz 176 frames of each block).
TEST(DRC, BurstAfterQuietPassageStaysUnderTheLimiterCeiling) {
    const double ceiling = 8388608.0 * std::pow(10.0, -1.0 / 20.0);
    for (int rate : {16000, 44100, 48000}) {
        Tessalune_DRC drc;
        drc.Init(rate);
        drc.SetPar(1);
        Frames in = Sine(rate * 3, 300, rate, 8388608.0 * 0.01);  // -40 dBFS
        const Frames burst = Sine(rate / 2, 1000, rate, 8388608.0 * 0.7);
        const size_t at = 2 * static_cast<size_t>(rate) / kBlock * kBlock;  // a block's first frame
        std::copy(burst.begin(), burst.end(), in.begin() + at);
        const Frames out = RunBlocks(drc, in);
        int peak = 0;
        for (const auto& f : out) peak = std::max({peak, std::abs(f[0]), std::abs(f[1])});
        EXPECT_LE(peak, ceiling) << rate;
        EXPECT_GE(peak, ceiling * 0.9) << rate;  // the burst is limited, not lost
    }
}

TEST(DRC, LookAheadBeyondTheDelayLineIsClamped) {
    Tessalune_DRC_unit unit;
    const int x[] = {-90, 0};
    const float attack[] = {0, 0, 0};
    const float release[] = {0, 0, 0};
    unit.Init(2, 48000, x, x, x, x, x, x, x, x, 2, attack, release, 1000);  // 48000 frames asked
    const Frames in = Constant(3000, 1000, 2000);
    const Frames out = RunBlocks(unit, in);
    EXPECT_EQ(out[2399], (std::array<int, 2>{0, 0}));
    EXPECT_NEAR(out[2400][0], 1000, 1);
    EXPECT_NEAR(out[2400][1], 2000, 1);
}

TEST(DRC, EmptyBlocksChangeNothing) {
    Tessalune_DRC drc;
    drc.Init(48000);
    drc.SetPar(1);
    StereoFrame frame[1] = {{5, 5}};
    drc.Exe(frame, frame, 0);
    Tessalune_PreDRC pre;
    pre.SetPar(1, 0, nullptr, nullptr, nullptr);
    pre.Exe(frame, frame, 0);
    EXPECT_EQ(frame[0][0], 5);
}

std::array<AddGain_T, 8> Gains(int location, int left, int right) {
    std::array<AddGain_T, 8> g{};
    g[location] = {left, right};
    return g;
}

TEST(PreDRC, GainsFollowModeAndMicrophoneLocation) {
    const auto gains1 = Gains(1, 6, -6);
    const auto gains2 = Gains(1, 12, 0);
    const auto gains3 = Gains(1, -12, 3);
    struct Case {
        int mode;
        int leftQ15;
        int rightQ15;
    };
    // int(10^(dB / 20) * 32768)
    const Case cases[] = {{1, 65380, 16422}, {5, 130451, 32768}, {2, 8230, 46286}, {3, 65380, 16422}};
    const Frames in = Sine(1024, 1000, 48000, 1 << 20, -0.5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Tessalune_PreDRC pre;
        pre.Init(48000);
        pre.SetMicLocation(1);
        pre.SetPar(c.mode, 0, gains1.data(), gains2.data(), gains3.data());
        const Frames out = RunBlocks(pre, in);
        for (size_t n = 0; n < in.size(); ++n) {
            ASSERT_EQ(out[n][0], (int64_t{c.leftQ15} * in[n][0] + 16384) >> 15);
            ASSERT_EQ(out[n][1], (int64_t{c.rightQ15} * in[n][1] + 16384) >> 15);
        }
    }
}

TEST(PreDRC, LimiterRunsAtLocationsZeroAndTwoOnly) {
    const auto gains = Gains(0, 0, 0);
    const Frames in = Constant(48000 * 3, 8000000, 8000000);
    for (int location : {0, 2, 3}) {
        SCOPED_TRACE(location);
        Tessalune_PreDRC pre;
        pre.Init(48000);
        pre.SetMicLocation(location);
        pre.SetPar(1, 0, gains.data(), gains.data(), gains.data());
        const Frames out = RunBlocks(pre, in);
        if (location == 3) {
            EXPECT_EQ(out, in);
        } else {
            // One millisecond of look-ahead, then the limiter's reduced gain.
            EXPECT_EQ(out[47][0], 0);
            EXPECT_GT(out[48][0], 0);
            // The held level rises with the slow release time; the gain settles on the curve.
            EXPECT_LT(out.back()[0], kMinus6Db);
            EXPECT_GT(out.back()[0], kMinus6Db * 0.9);
        }
    }
}

TEST(PreDRC, ModesZeroAndFourCopy) {
    const auto gains = Gains(0, 10, 10);
    const Frames in = Sine(512, 300, 48000, 1 << 22);
    for (int mode : {0, 4}) {
        Tessalune_PreDRC pre;
        pre.SetPar(mode, 0, gains.data(), gains.data(), gains.data());
        EXPECT_EQ(RunBlocks(pre, in), in);
    }
}

}  // namespace
}  // namespace tessalune::test
