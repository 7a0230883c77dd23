// Microphone blocking (holds, restart, disable) and calibration (impulse responses equal to
// the tuned taps, rate sets, mode and location rules, and the tuning section's bounds).
#include <gtest/gtest.h>

#include <vector>

#include "mic/Tessalune_MicBlock.h"
#include "mic/Tessalune_MicCalibration.h"
#include "tests/signal.h"

namespace tessalune::test {
namespace {

constexpr int kBlock = 256;

// Runs the detector block by block and returns its result per block.
std::vector<int> Detect(Tessalune_MicBlock& block, const Frames& in) {
    std::vector<int> results;
    for (size_t n = 0; n + kBlock <= in.size(); n += kBlock) results.push_back(block.Exe(Data(in) + n, kBlock));
    return results;
}

int FirstIndexOf(const std::vector<int>& v, int value) {
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == value) return static_cast<int>(i);
    return -1;
}

// A 12 kHz tone in the detector's band; the quiet channel stays below its energy threshold.
Frames HighBand(int blocks, double leftAmplitude, double rightAmplitude) {
    return Sine(blocks * kBlock, 12000, 48000, leftAmplitude, rightAmplitude / leftAmplitude);
}

TEST(MicBlock, QuietLeftChannelIsReportedAfterTwoHundredBlocks) {
    Tessalune_MicBlock block;
    const auto results = Detect(block, HighBand(400, 1500, 15000));
    const int first = FirstIndexOf(results, 2);
    // The smoothed ratio needs a few blocks to fall below its threshold, then the hold counts
    // 200 blocks.
    EXPECT_GE(first, 200);
    EXPECT_LE(first, 215);
    for (size_t i = first; i < results.size(); ++i) ASSERT_EQ(results[i], 2) << i;
}

TEST(MicBlock, QuietRightChannelIsReportedAsOne) {
    Tessalune_MicBlock block;
    const auto results = Detect(block, HighBand(300, 15000, 1500));
    EXPECT_EQ(results.back(), 1);
    EXPECT_EQ(FirstIndexOf(results, 2), -1);
}

TEST(MicBlock, BalancedBlocksInBetweenRestartTheHold) {
    Tessalune_MicBlock reference;
    const int undisturbed = FirstIndexOf(Detect(reference, HighBand(400, 1500, 15000)), 2);

    // The ratio rises slowly: about 40 balanced blocks lift it back over its threshold.
    Frames in = HighBand(600, 1500, 15000);
    const Frames balanced = HighBand(100, 1500, 1500);
    std::copy(balanced.begin(), balanced.end(), in.begin() + 100 * kBlock);
    Tessalune_MicBlock block;
    const int disturbed = FirstIndexOf(Detect(block, in), 2);
    EXPECT_GT(disturbed, undisturbed + 140);
}

TEST(MicBlock, SilenceAndDisabledDetectorReportBothMicrophones) {
    Tessalune_MicBlock silent;
    for (int r : Detect(silent, Constant(300 * kBlock, 0, 0))) ASSERT_EQ(r, 0);

    Tessalune_MicBlock disabled;
    disabled.SetPar(false);
    for (int r : Detect(disabled, HighBand(300, 1500, 15000))) ASSERT_EQ(r, 0);
}

TEST(MicBlock, LongBlocksAreTakenInPieces) {
    Tessalune_MicBlock block;
    const Frames in = HighBand(8, 1500, 15000);
    EXPECT_EQ(block.Exe(Data(in), static_cast<int>(in.size())), 0);  // 2048 frames > 512
    EXPECT_EQ(block.Exe(Data(in), 0), 0);
}

// Builds a calibration section: taps per channel, one set per rate index (set r holds the
// symmetric filter scaled by r + 1), and optional biquad blocks.
struct Section {
    std::vector<int> values;

    static std::vector<int> FirSet(int taps, int scale) {
        // Tap 0 is unused; taps 1..T-1 form a symmetric filter with an even centre.
        std::vector<int> g(taps, 0);
        for (int j = 1; j < taps; ++j) g[j] = scale * 100 * std::min(j, taps - j);
        return g;
    }
    void AddFir(int enable, int taps) {
        values.push_back(enable);
        values.push_back(taps);
        for (int r = 0; r < 8; ++r) {
            const auto g = FirSet(taps, r + 1);
            values.insert(values.end(), g.begin(), g.end());
        }
    }
    // Every section of the block: flag, then the given Q30 gain for each rate.
    void AddBiquads(int leftFlag, int rightFlag, int gainQ30) {
        for (int s = 0; s < 3; ++s) {
            for (int flag : {leftFlag, rightFlag}) {
                values.push_back(s == 0 ? flag : 0);
                for (int r = 0; r < 8; ++r) values.insert(values.end(), {gainQ30, 0, 0, 0, 0});
            }
        }
    }
};

Section FirOnly(int tapsL, int tapsR, int enableR = 1) {
    Section s;
    s.AddFir(1, tapsL);
    s.AddFir(enableR, tapsR);
    s.AddBiquads(0, 0, 0);
    return s;
}

Frames Impulse(int frames, int at) {
    Frames in = Constant(frames, 0, 0);
    in[at] = {16384, 16384};  // 1.0 in the FIR's Q14
    return in;
}

std::vector<int> Channel(const Frames& f, int c, int from, int n) {
    std::vector<int> v;
    for (int i = from; i < from + n; ++i) v.push_back(f[i][c]);
    return v;
}

TEST(MicCalibration, ImpulseResponsesEqualTheTunedTapsOfTheRate) {
    const Section s = FirOnly(16, 32);
    for (auto [rate, set] : {std::pair{48000, 0}, std::pair{44100, 1}, std::pair{16000, 5}}) {
        SCOPED_TRACE(rate);
        Tessalune_MicCalibration cal;
        cal.SetPar(s.values.data(), 0, static_cast<int>(s.values.size()), false);
        cal.Init(rate, 16, 2);  // re-points the FIR to the rate's set
        // 250 sits near the block end, so the response crosses into the next block.
        const Frames out = RunBlocks(cal, Impulse(4 * kBlock, 250));
        EXPECT_EQ(Channel(out, 0, 250, 16), Section::FirSet(16, set + 1));
        EXPECT_EQ(Channel(out, 1, 250, 32), Section::FirSet(32, set + 1));
        EXPECT_EQ(out[249], (std::array<int, 2>{0, 0}));
    }
}

TEST(MicCalibration, LongBlocksAreFilteredInPiecesLikeShortOnes) {
    const Section s = FirOnly(64, 48);
    const Frames in = Sine(1536, 3000, 48000, 1 << 20, -0.5);
    Tessalune_MicCalibration shortBlocks, oneBlock;
    for (auto* cal : {&shortBlocks, &oneBlock}) {
        cal->Init(48000, 16, 2);
        cal->SetPar(s.values.data(), 0, static_cast<int>(s.values.size()), false);
    }
    Frames out(in.size());
    oneBlock.Exe(Data(out), Data(in), static_cast<int>(in.size()));  // 1536 frames > 512
    EXPECT_EQ(out, RunBlocks(shortBlocks, in));
}

TEST(MicCalibration, ModeSixFiltersBothChannelsWithTheLeftSettings) {
    const Section s = FirOnly(16, 32, /*enableR=*/0);
    Tessalune_MicCalibration cal;
    cal.SetPar(s.values.data(), 0, static_cast<int>(s.values.size()), false);
    cal.MicCalibMod(6);
    const Frames out = RunBlocks(cal, Impulse(2 * kBlock, 10));
    EXPECT_EQ(Channel(out, 0, 10, 16), Section::FirSet(16, 1));
    EXPECT_EQ(Channel(out, 1, 10, 16), Section::FirSet(16, 1));

    cal.MicCalibMod(1);  // the right FIR is disabled in its own settings
    const Frames in = Impulse(2 * kBlock, 10);
    EXPECT_EQ(Channel(RunBlocks(cal, in), 1, 0, 2 * kBlock), Channel(in, 1, 0, 2 * kBlock));
}

TEST(MicCalibration, TunedAndManualSectionsApplyTheirGains) {
    Section s;
    s.AddFir(0, 16);
    s.AddFir(0, 16);
    s.AddBiquads(1, 0, 1 << 29);  // tuned: left at one half
    s.AddBiquads(0, 1, 1 << 28);  // manual: right at one quarter
    Tessalune_MicCalibration cal;
    cal.MicCalibMod(1);
    EXPECT_EQ(cal.SetPar(s.values.data(), 0, static_cast<int>(s.values.size()), true),
              static_cast<int>(s.values.size()));
    const Frames in = Constant(kBlock, 4000, 4000);
    const Frames out = RunBlocks(cal, in);
    EXPECT_EQ(out[100], (std::array<int, 2>{2000, 1000}));
}

TEST(MicCalibration, RateModeAndLocationRulesPassTheInput) {
    const Section s = FirOnly(16, 16);
    const Frames in = Sine(2 * kBlock, 1000, 48000, 1 << 20, 0.5);
    struct Case {
        int rate;
        int mode;
        int location;
    };
    for (const Case c : {Case{8000, 1, 0}, Case{48000, 0, 0}, Case{48000, 4, 0}, Case{48000, 1, 1},
                         Case{48000, 1, 5}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " mode " << c.mode << " location " << c.location);
        Tessalune_MicCalibration cal;
        cal.SetPar(s.values.data(), 0, static_cast<int>(s.values.size()), false);
        cal.Init(c.rate, 16, 2);
        cal.MicCalibMod(c.mode);
        cal.SetMicLocation(c.location);
        EXPECT_EQ(RunBlocks(cal, in), in);
    }
}

TEST(MicCalibration, SectionLengthAndBounds) {
    Section s = FirOnly(16, 48);
    const int n = static_cast<int>(s.values.size());
    EXPECT_EQ(n, 2 + 8 * 16 + 2 + 8 * 48 + 246);
    s.values.insert(s.values.begin(), {7, 7, 7});
    Tessalune_MicCalibration cal;
    EXPECT_EQ(cal.SetPar(s.values.data(), 3, n + 3, false), n + 3);
    // With the tuned block flagged present, the same array is 246 values short.
    EXPECT_EQ(cal.SetPar(s.values.data(), 3, n + 3, true), n + 3);
    EXPECT_EQ(cal.SetPar(s.values.data(), 3, n + 2, false), n + 2);  // one value short
    EXPECT_EQ(cal.SetPar(s.values.data(), -1, n + 3, false), n + 3);
    EXPECT_EQ(cal.SetPar(s.values.data(), n + 5, n + 3, false), n + 3);
    EXPECT_EQ(cal.SetPar(nullptr, 0, 10, false), 10);
}

TEST(MicCalibration, RejectedSectionsKeepTheEarlierTuning) {
    const Section good = FirOnly(16, 16);
    Tessalune_MicCalibration cal;
    cal.MicCalibMod(1);
    cal.SetPar(good.values.data(), 0, static_cast<int>(good.values.size()), false);
    for (int taps : {0, 20, 128, -16, 65}) {
        SCOPED_TRACE(taps);
        Section bad = good;
        bad.values[1] = taps;
        EXPECT_EQ(cal.SetPar(bad.values.data(), 0, static_cast<int>(bad.values.size()), false),
                  static_cast<int>(bad.values.size()));
        const Frames out = RunBlocks(cal, Impulse(2 * kBlock, 10));
        EXPECT_EQ(Channel(out, 0, 10, 16), Section::FirSet(16, 1));
    }
}

}  // namespace
}  // namespace tessalune::test
