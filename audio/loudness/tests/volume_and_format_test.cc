/*
 * Pins the edge values of two independent conversions: samples between the host formats and the
 * internal 24-bit range, and volumes in dB to integers and playback steps. The sample tests run
 * each format inwards and then outwards with full-scale, rounding and out-of-range values. The
 * step tests compare built-in thresholds with those derived from a table, which SetTable must have
 * accepted first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "interface/sample_format.h"
#include "interface/volume_steps.h"

namespace {

using plenivox::FromInternal;
using plenivox::ToInternal;

TEST(SampleFormat, SixteenBit) {
    const int16_t in[] = {32767, -32768, 1};
    int32_t inner[3];
    ToInternal(inner, in, 3, PV_BITDEPTH_16);
    EXPECT_EQ(inner[0], 8388352);
    EXPECT_EQ(inner[1], -8388608);
    EXPECT_EQ(inner[2], 256);

    // Going out divides by 256 and rounds to nearest: 127 is just under half a step and gives 0,
    // 128 gives 1. Rounding 8388607 up would give 32768, so the result is also limited to 32767.
    const int32_t back[] = {8388607, -8388608, 127, 128, -129, 9000000};
    int16_t out[6];
    FromInternal(out, back, 6, PV_BITDEPTH_16);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 1);
    EXPECT_EQ(out[4], -1);
    EXPECT_EQ(out[5], 32767);
}

TEST(SampleFormat, ThirtyTwoBit) {
    // The lowest value is written as a difference because 2147483648 does not fit an int.
    const int32_t in[] = {2147483647, -2147483647 - 1, 383};
    int32_t inner[3];
    ToInternal(inner, in, 3, PV_BITDEPTH_32);
    EXPECT_EQ(inner[0], 8388607);
    EXPECT_EQ(inner[1], -8388608);
    EXPECT_EQ(inner[2], 1);

    // 9000000 * 256 is 2304000000, more than an int32_t holds, while 8388607 * 256 = 2147483392
    // still fits.
    const int32_t back[] = {8388607, -8388608, 9000000};
    int32_t out[3];
    FromInternal(out, back, 3, PV_BITDEPTH_32);
    EXPECT_EQ(out[0], 8388607 * 256);
    EXPECT_EQ(out[1], -8388608 * 256);
    EXPECT_EQ(out[2], std::numeric_limits<int32_t>::max());  // saturates instead of wrapping
}

TEST(SampleFormat, FloatIncludingValuesThatAreNotAudio) {
    const float inf = std::numeric_limits<float>::infinity();
    const float in[] = {1.0f, -1.0f, 2.0f, 0.5f, std::nanf(""), inf, -inf, 1e30f};
    int32_t inner[8];
    ToInternal(inner, in, 8, PV_BITDEPTH_FLOAT);
    // The scale is 8388608, so 1.0 lands one above the top and is limited, while -1.0 fits
    // exactly. NaN and both infinities become silence, but a finite 1e30 is limited like any loud
    // sample.
    const int32_t expected[] = {8388607, -8388608, 8388607, 4194304, 0, 0, 0, 8388607};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(inner[i], expected[i]) << i;

    const int32_t back[] = {4194304, -8388608};
    float out[2];
    FromInternal(out, back, 2, PV_BITDEPTH_FLOAT);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], -1.0f);
}

TEST(VolumeSteps, Conversions) {
    // The integer is 100 plus the dB value, never below 0. Infinity is held at 1000000000 before
    // the sum, so the conversion to int stays defined.
    EXPECT_EQ(plenivox::VolumeDbToInt(-3.0f), 97);
    EXPECT_EQ(plenivox::VolumeDbToInt(0.0f), 100);
    EXPECT_EQ(plenivox::VolumeDbToInt(-1e30f), 0);
    EXPECT_EQ(plenivox::VolumeDbToInt(std::numeric_limits<float>::infinity()), 100 + 1000000000);
    EXPECT_NEAR(plenivox::VolumeIntToDb(0), -100.0f, 1e-3);
    EXPECT_NEAR(plenivox::VolumeIntToDb(100), 0.0f, 1e-3);
    EXPECT_NEAR(plenivox::VolumeIntToDb(58), -42.0f, 0.02);
}

TEST(VolumeSteps, FixedThresholdsAndOnOff) {
    plenivox::VolumeSteps steps;
    // A threshold belongs to the step below it: exactly -1.5 dB is still 14.
    EXPECT_EQ(steps.MusicStep(-1.5f, false), 14);
    EXPECT_EQ(steps.MusicStep(-1.49f, false), 15);
    EXPECT_EQ(steps.MusicStep(-71.0f, false), 0);
    EXPECT_EQ(steps.MusicStep(-70.99f, false), 1);
    EXPECT_EQ(steps.MusicStep(std::nanf(""), false), 0);
    // Here the threshold itself counts as on, unlike in MusicStep.
    EXPECT_EQ(plenivox::VolumeSteps::OnOffStep(-50.0f), 15);
    EXPECT_EQ(plenivox::VolumeSteps::OnOffStep(-50.01f), 0);
}

TEST(VolumeSteps, DefaultTableReproducesTheFixedThresholds) {
    // Entries are volumes as 100 plus dB, one per step, and the switch lies midway between
    // neighbours. Between 97 and 100 that is 98.5, or -1.5 dB; between 0 and 58 it is 29, or -71
    // dB, both equal to the fixed thresholds.
    const float table[16] = {0, 58, 61, 64, 67, 70, 73, 76, 79, 82, 85, 88, 91, 94, 97, 100};
    plenivox::VolumeSteps steps;
    ASSERT_TRUE(steps.SetTable(table));
    // Steps of 0.25 are exact in float, so the loop hits thresholds such as -1.5 and -71
    // precisely.
    for (float dB = -80.0f; dB <= 0.0f; dB += 0.25f) {
        EXPECT_EQ(steps.MusicStep(dB, true), steps.MusicStep(dB, false)) << dB;
    }
}

TEST(VolumeSteps, TablesThatDoNotRiseAreRejected) {
    plenivox::VolumeSteps steps;
    float table[16] = {0, 58, 61, 64, 67, 70, 73, 76, 79, 82, 85, 88, 91, 94, 97, 100};
    table[5] = 67;  // equal neighbours
    EXPECT_FALSE(steps.SetTable(table));
    // NaN compares false with everything, so a check that only looked for falling or equal
    // neighbours would let it through.
    table[5] = std::nanf("");
    EXPECT_FALSE(steps.SetTable(table));
}

}  // namespace
