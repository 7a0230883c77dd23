// The exported 16-bit limiter kernels: reciprocal, look-ahead delay and limiting.
#include <gtest/gtest.h>

#include "drc/drc16_kernels.h"

namespace {

// Gains are fixed point with 22 fractional bits, so 1.0 is 2^22.
constexpr int32_t kUnity = 1 << 22;

TEST(Drc16Kernels, LimitGainApproximatesThresholdOverMagnitude) {
    for (int32_t m : {257, 1000, 4096, 65535, 65536, 300000, 8388607}) {
        const double want = 1000.0 * kUnity / m;
        // Two Newton steps from 1.5 - x leave at most about 7 % (x = 0.5).
        EXPECT_NEAR(Plenivox_DRC_limit_gain(1000, m) / want, 1.0, 0.07) << m;
        // Each Newton step squares the relative error, here 0.5, 0.25, 0.0625, so the estimate
        // stays below the true quotient and limiting errs toward too quiet. The small margin
        // covers rounding.
        EXPECT_LE(Plenivox_DRC_limit_gain(1000, m), want * 1.0001) << m;
    }
}

TEST(Drc16Kernels, QuietSignalPassesDelayed) {
    int32_t line[4] = {};
    Plenivox_DRC_DelayRecord delay{line, 0, 4};
    // The peak magnitude of 139 is far below the threshold of 30000, so the gain stays at unity.
    Plenivox_DRC_LimiterRecord lim{30000, 0, 0, kUnity, kUnity, kUnity, 0};
    std::vector<int> in(40);
    // Every magnitude is different, so a delay wrong by even one sample cannot pass.
    for (int i = 0; i < 40; ++i) in[i] = (i % 2 ? -1 : 1) * (100 + i);
    std::vector<short> out(40);
    Plenivox_DRC_classic_amplify_predict_mono(out.data(), in.data(), 40, &delay, &lim);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], 0);
    for (int i = 4; i < 40; ++i) EXPECT_EQ(out[i], in[i - 4]) << i;
}

TEST(Drc16Kernels, LoudStereoIsLimitedAndSaturated) {
    // The delay length counts frames, so eight stereo frames need sixteen words.
    int32_t line[2 * 8] = {};
    Plenivox_DRC_DelayRecord delay{line, 0, 8};
    Plenivox_DRC_LimiterRecord lim{16000, 0, 0, kUnity, kUnity, kUnity, 0};
    const int frames = 64;
    std::vector<int> in(2 * frames);
    for (int i = 0; i < frames; ++i) {
        in[2 * i] = 64000;
        in[2 * i + 1] = -20000;
    }
    std::vector<short> out(2 * frames);
    Plenivox_DRC_classic_amplify_predict_stereo(reinterpret_cast<short(*)[2]>(out.data()),
                                                reinterpret_cast<const int(*)[2]>(in.data()),
                                                frames, &delay, &lim);
    // Instant attack: the gain is at threshold / 64000 before the first loud frame leaves
    // the delay, for both channels alike.
    for (int i = 8; i < frames; ++i) {
        EXPECT_NEAR(out[2 * i], 16000, 16000 * 0.08) << i;
        // The shared gain 16000 / 64000 = 0.25 takes -20000 to -5000. A gain of its own would
        // leave this channel near -16000.
        EXPECT_NEAR(out[2 * i + 1], -5000, 5000 * 0.08) << i;
    }
    // The threshold now lies above the input and the gain is 4, so 256000 and -80000 must clamp to
    // the 16-bit limits.
    lim = {1 << 20, 0, 0, 4 * kUnity, 4 * kUnity, 4 * kUnity, 0};
    // A zero length goes with a null line: the frame comes out in the same call, undelayed.
    delay = {nullptr, 0, 0};
    Plenivox_DRC_classic_amplify_predict_stereo(reinterpret_cast<short(*)[2]>(out.data()),
                                                reinterpret_cast<const int(*)[2]>(in.data()), 1,
                                                &delay, &lim);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
}

}  // namespace
