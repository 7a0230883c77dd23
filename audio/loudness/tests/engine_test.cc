/*
 * Runs Plenivox_Base end to end in its music, legacy and lite modes and compares the output with
 * the input, either sample by sample behind a known delay or as an RMS ratio in dB. Each test
 * builds a holder for one mode, calls Init, hands over a Params set through Apply and only then
 * calls Exe. Params starts neutral, so a test changes just the entries it is about, before Apply.
 * The holder keeps its audio and volume state between Exe calls, which is why level measurements
 * skip the early part of the output.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "delay_check.h"
#include "engine/Plenivox_Base.h"
#include "signal_helpers.h"

namespace {

// The sum is 769 frames. The legacy ramp test also uses it to place its measuring window.
constexpr int kMultibandDelay = 256 + 257 + 256;  // buffering, linear-phase FIR, limiter look-ahead
constexpr int kLiteDelay = 48;                    // EQDRC ring buffer

// One parameter set at unity: every stage present but neutral, the multiband engine in its
// filtered-X mode, volumes 0 dB.
struct Params {
    // The empty braces value-initialise the records, so entries that no test sets do not hold
    // indeterminate values.
    PVParamStruct_S S{};
    PVParamStruct_H H{};
    PVParamStruct_F F{};
    PVParamStruct_L L{};
    std::array<PVParamStruct_M, kVolumeSteps> M{};
    PVParamStruct_A A1{}, A2{};

    // All the engines are enabled together, so one set serves whichever mode the holder was built
    // with.
    Params() {
        for (int slot : {pv_slot::kEnable, pv_slot::kLiteEnable, pv_slot::kMusicEnable, pv_slot::kLegacyEnable}) {
            S[slot] = 1;
        }
        S[pv_slot::kPreDrcPlacement] = 3;  // no pre-DRC
        S[pv_slot::kMultibandMode] = 1;
        L[0] = 1;
        // The same value goes into each step's record, so a change of step does not change this
        // entry as well.
        for (auto& m : M) m[1] = 1;
    }
    // M is passed as a bare pointer without a count, so the array has to keep its kVolumeSteps
    // records.
    void Apply(Plenivox_Base_IF& holder) { holder.SetPar(S, H, F, L, M.data(), A1, A2); }
};

// Covers the half-open range from..to; to must be greater than from, or the division is by zero.
double Rms(const std::vector<int>& x, int from, int to) {
    double sum = 0;
    // The cast comes before the product because the square of a 1000000 sample, 10^12, does not
    // fit an int.
    for (int i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / (to - from));
}

// The chains filter the signal, so the match is not exact: the allowed error is 1 percent of the
// input's peak, 3000.
TEST(Engine, EnabledChainsAtUnityAreDelayedCopies) {
    const std::vector<int> in = plenivox_test::random_samples(16 * 256, 300000, 21);
    for (int mode : {kModeMusic, kModeLegacy}) {
        Plenivox_Base holder(mode);
        holder.Init(PV_BITDEPTH_24_IN_32, 1);
        Params p;
        p.Apply(holder);
        std::vector<int> out(in.size());
        holder.Exe(out.data(), in.data(), static_cast<int>(in.size()), 15);
        EXPECT_LT(plenivox_test::worst_delayed_error(out, in, kMultibandDelay, 8 * 256),
                  300000 * 0.01)
                << "mode " << mode;
    }
}

TEST(Engine, LiteAppliesItsVolumeBehindTheEqdrcDelay) {
    Plenivox_Base holder(kModeLite);
    holder.Init(PV_BITDEPTH_24_IN_32, 2);
    Params p;
    // Entry 16 holds the lite volume in dB. -6 dB becomes the 14-bit gain 8211, as 8211 / 16384 is
    // about 0.501.
    p.F[16] = -6;
    p.Apply(holder);
    const std::vector<int> in = plenivox_test::random_samples(2 * 4096, 1000000, 5);
    std::vector<int> out(in.size());
    holder.Exe(out.data(), in.data(), 4096);
    // Checking starts at frame 2048, two samples per frame, when the volume has settled and the
    // delay line is filled.
    for (size_t n = 2 * 2048; n < in.size(); ++n) {
        // The samples are interleaved, so 48 frames are 96 entries. The 64-bit type is needed
        // because 8211 * 1000000 exceeds 32 bits; that sample is expected to come out as 501160.
        const int64_t x = in[n - 2 * kLiteDelay];
        ASSERT_NEAR(out[n], (8211 * x + 8192) >> 14, 1) << n;
    }
}

TEST(Engine, DisabledEngineCopiesWithoutDelay) {
    for (int mode : {kModeMusic, kModeLegacy, kModeLite, 7}) {
        Plenivox_Base holder(mode);
        holder.Init(PV_BITDEPTH_24_IN_32, 1);
        Params p;
        // The flags have to be cleared before Apply, which is what carries them to the holder.
        p.S[pv_slot::kLiteEnable] = p.S[pv_slot::kMusicEnable] = p.S[pv_slot::kLegacyEnable] = 0;
        p.Apply(holder);
        const std::vector<int> in = plenivox_test::random_samples(600, 8000000, 9);
        // Filled with ones, so an Exe that wrote nothing would fail the comparison.
        std::vector<int> out(in.size(), 1);
        holder.Exe(out.data(), in.data(), 600, 15);
        EXPECT_EQ(out, in) << mode;
    }
}

TEST(Engine, MusicAndLegacyCopyWithoutAStep) {
    for (int mode : {kModeMusic, kModeLegacy}) {
        Plenivox_Base holder(mode);
        holder.Init(PV_BITDEPTH_24_IN_32, 1);
        Params p;
        p.Apply(holder);
        const std::vector<int> in = plenivox_test::random_samples(300, 100000, 2);
        std::vector<int> out(in.size());
        // The step argument is left out here. Even with the engines enabled the result is then an
        // exact copy with no delay, unlike a call with step 15.
        holder.Exe(out.data(), in.data(), 300);
        EXPECT_EQ(out, in);
    }
}

TEST(Engine, MusicFollowsTheVolumeOfItsStep) {
    Plenivox_Base holder(kModeMusic);
    holder.Init(PV_BITDEPTH_24_IN_32, 1);
    Params p;
    // Step 15 gets 0 dB and each step below it 3 dB less, so step 3 is -36 dB and step 4 is -33
    // dB.
    for (int i = 0; i < kVolumeSteps; ++i) p.M[i][57] = -3 * (15 - i);
    p.M[0][57] = 0;  // step 0 is silent whatever its record says
    p.Apply(holder);
    const std::vector<int> in = plenivox_test::sine(1000, 48000, 12000, 1000000);
    const double level = Rms(in, 0, 12000);
    for (int step : {3, 4, 0}) {
        std::vector<int> out(in.size());
        holder.Exe(out.data(), in.data(), 12000, step);
        // The same holder runs all three steps, so the first 8000 frames are skipped to leave the
        // change from the previous volume out of the measurement.
        const double gain = Rms(out, 8000, 12000) / level;
        // Silence is compared as a plain ratio, since the logarithm of 0 is not finite.
        if (step == 0) {
            EXPECT_EQ(gain, 0.0);
        } else {
            EXPECT_NEAR(20 * std::log10(gain), -3 * (15 - step), 0.2) << step;
        }
    }
}

TEST(Engine, LegacyMovesToItsRestVolumeOnMotionZero) {
    Plenivox_Base holder(kModeLegacy);
    holder.Init(PV_BITDEPTH_24_IN_32, 1);
    Params p;
    p.S[pv_slot::kMotion] = 1;
    // Entry 56 is the volume in force until motion 0 is reported, entry 57 the one used at rest.
    p.L[56] = -6;
    p.L[57] = -20;
    p.Apply(holder);
    const std::vector<int> in = plenivox_test::sine(1000, 48000, 24000, 1000000);
    const double level = Rms(in, 0, 24000);
    std::vector<int> out(in.size());
    holder.Exe(out.data(), in.data(), 24000, 15);
    EXPECT_NEAR(20 * std::log10(Rms(out, 20000, 24000) / level), -6, 0.2);

    holder.SetMotion(0);
    holder.SetMotion(0);  // the same state again changes nothing
    holder.Exe(out.data(), in.data(), 24000, 15);
    // A long ramp: halfway through it the gain lies between the two volumes.
    const double midway =
            20 * std::log10(Rms(out, kMultibandDelay + 8000, kMultibandDelay + 8400) / level);
    // Each bound lies 1 dB inside an end volume, so a gain that jumped at once to -20 dB or stayed
    // at -6 dB would fail.
    EXPECT_LT(midway, -7);
    EXPECT_GT(midway, -19);
    EXPECT_NEAR(20 * std::log10(Rms(out, 20000, 24000) / level), -20, 0.2);
}

TEST(Engine, LegacyIgnoresMotionWhenMotionHandlingIsOff) {
    Plenivox_Base holder(kModeLegacy);
    holder.Init(PV_BITDEPTH_24_IN_32, 1);
    Params p;
    p.L[56] = -6;
    p.L[57] = -20;
    p.Apply(holder);
    // The motion slot was left at 0, so this call must not bring in the -20 dB of entry 57.
    holder.SetMotion(0);
    const std::vector<int> in = plenivox_test::sine(1000, 48000, 12000, 1000000);
    std::vector<int> out(in.size());
    holder.Exe(out.data(), in.data(), 12000, 15);
    EXPECT_NEAR(20 * std::log10(Rms(out, 8000, 12000) / Rms(in, 0, 12000)), -6, 0.2);
}

TEST(Engine, BuffClearStartsAgainFromSilence) {
    for (int mode : {kModeLite, kModeMusic, kModeLegacy}) {
        Plenivox_Base holder(mode);
        holder.Init(PV_BITDEPTH_24_IN_32, 1);
        Params p;
        p.Apply(holder);
        const std::vector<int> in = plenivox_test::random_samples(4096, 1000000, 4);
        std::vector<int> out(in.size());
        holder.Exe(out.data(), in.data(), 4096, 15);
        holder.BuffClear();
        holder.Exe(out.data(), in.data(), 4096, 15);
        // For the multiband modes only the first 256 frames must be exactly zero, not the whole
        // delay of 769.
        const int silent = mode == kModeLite ? kLiteDelay : 256;
        for (int n = 0; n < silent; ++n) ASSERT_EQ(out[n], 0) << "mode " << mode << " frame " << n;
        // Shows that sound comes back after the clear; an engine that stayed mute would pass the
        // loop above.
        EXPECT_GT(plenivox_test::peak(out, 3000), 100000) << mode;
    }
}

}  // namespace
