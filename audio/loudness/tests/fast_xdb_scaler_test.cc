// Plenivox_FastXdBScaler: gain table, ramp segments, deferred requests and dither.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "eqdrc/Plenivox_FastXdBScaler.h"
#include "signal_helpers.h"

namespace {

using Scaler = Plenivox_FastXdBScaler;

TEST(FastXdBScalerTable, MantissasAndShifts) {
    // Mantissas have 14 fractional bits, so 16384 is unity and -1 dB is 16384 * 0.89125 = 14602.
    const int16_t attenuation[] = {16384, 14602, 13014, 11599, 10338, 9213, 8211};
    for (int k = 0; k < 7; ++k) EXPECT_EQ(Scaler::TableGain(-k).mantissa, attenuation[k]) << k;
    // The attenuation runs out here: -90 dB gives 0.518, which rounds to 1, and -91 dB gives
    // 0.462, which rounds to 0.
    EXPECT_EQ(Scaler::TableGain(-90).mantissa, 1);
    EXPECT_EQ(Scaler::TableGain(-91).mantissa, 0);
    const int16_t amplification[] = {16384, 18383, 20626, 23143, 25967, 29135, 32690};
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(Scaler::TableGain(k).mantissa, amplification[k]) << k;
        EXPECT_EQ(Scaler::TableGain(k).shift, 0) << k;
    }
    // +7 dB would need 36679, too large for 16 bits, so the mantissa is halved and the shift makes
    // up the factor of 2.
    EXPECT_EQ(Scaler::TableGain(7).mantissa, 18340);
    EXPECT_EQ(Scaler::TableGain(7).shift, 1);
    for (int k = 97; k <= 100; ++k) EXPECT_EQ(Scaler::TableGain(k).shift, 16) << k;
    // Beyond the table the ends apply.
    EXPECT_EQ(Scaler::TableGain(-300).mantissa, Scaler::TableGain(-100).mantissa);
    EXPECT_EQ(Scaler::TableGain(300).mantissa, Scaler::TableGain(100).mantissa);
}

// -6 dB from 0 dB over 1024 samples: eight segments of 128 between 0, -1, -2, -3, -3, -4,
// -5, -6 and -6 dB, each interpolated linearly; from sample 1024 on the steady gain.
TEST(FastXdBScaler, ShortRampRunsItsEightSegments) {
    Scaler s;
    s.Init(1);
    s.SetPar(-6, 0);
    const int x = 1000000;
    // The input runs 76 samples past the ramp so that the steady gain is checked too.
    std::vector<int> in(1100, x), out(1100);
    s.Exe(out.data(), in.data(), 1100, 0);
    const int ends[9] = {0, -1, -2, -3, -3, -4, -5, -6, -6};
    for (int seg = 0; seg < 8; ++seg) {
        const int64_t va = Scaler::Scale(x, ends[seg]), vb = Scaler::Scale(x, ends[seg + 1]);
        for (int t = 0; t < 128; ++t) {
            // Counts from 128 down to 1: a segment starts exactly on its first value and leaves
            // its end value to the next segment's first sample.
            const int64_t left = 128 - t;
            ASSERT_EQ(out[seg * 128 + t], vb + (((va - vb) * left) >> 7)) << seg << " " << t;
        }
    }
    EXPECT_EQ(s.CurrentDb(), -6);
    for (int i = 1024; i < 1100; ++i) ASSERT_EQ(out[i], (8211LL * x + 8192) >> 14) << i;
}

TEST(FastXdBScaler, RequestDuringARampWaitsForItsEnd) {
    Scaler s;
    s.Init(2);
    s.SetPar(-20, 1);  // long ramp: 16384 frames
    std::vector<int> in(2 * 10000, 5000), out(in.size());
    s.Exe(out.data(), in.data(), 10000, 0);
    // 6384 frames of the long ramp are left at this point, so the new value may not take effect
    // yet.
    s.SetPar(-3, 0);
    s.Exe(out.data(), in.data(), 6384, 0);  // finishes the long ramp exactly
    // The gain has to arrive at -20 dB first; jumping to the waiting value would cut the ramp
    // short.
    EXPECT_EQ(s.CurrentDb(), -20);
    EXPECT_EQ(s.RampCounter(), 0);
    s.Exe(out.data(), in.data(), 1024, 0);  // the waiting value ramps now
    EXPECT_EQ(s.CurrentDb(), -3);
    // Both channels of a frame share the gain.
    for (size_t i = 0; i < 2 * 1024; i += 2) ASSERT_EQ(out[i], out[i + 1]);
}

TEST(FastXdBScaler, DitherFollowsItsShiftRegister) {
    Scaler s;
    s.Init(1);
    s.SetPar(-6, 0);
    std::vector<int> in(1024, 0), out(1024);
    // The register must still be at its seed after the ramp, or the expected sequence below would
    // start at the wrong place.
    s.Exe(out.data(), in.data(), 1024, 1);  // the ramp draws no dither
    const auto x = plenivox_test::random_samples(64, 1 << 23, 3);
    std::vector<int> y(64);
    s.Exe(y.data(), x.data(), 64, 1);
    uint32_t state = Scaler::kDitherSeed;
    for (int i = 0; i < 64; ++i) {
        state <<= 1;
        if (state & 0x10000) state ^= 0x2D;
        state &= 0xFFFF;
        // The signed 16-bit value divided by 4 spans -8192 to 8191. With 0x2000 added it spans 0
        // to 16383, so dither only decides whether the 14-bit shift rounds down or up.
        const int r = static_cast<int16_t>(state) >> 2;
        ASSERT_GE(r, -8192);
        ASSERT_LE(r, 8191);
        ASSERT_EQ(y[i], (8211LL * x[i] + r + 0x2000) >> 14) << i;
    }
}

// Blocks of odd lengths run the register past the end of its period, on program-level and
// full-scale samples.
TEST(FastXdBScaler, DitherRunsOnAcrossTheRegistersPeriod) {
    // The larger magnitude times a 14-bit mantissa needs a 64-bit product, which the expected
    // value below uses.
    for (int magnitude : {1 << 23, INT32_MAX}) {
        Scaler s;
        s.Init(2);
        s.SetPar(-1, 0);
        std::vector<int> ramp(2 * 1024);
        s.Exe(ramp.data(), ramp.data(), 1024, 1);
        // Stereo draws two values per frame, so half the period in frames uses up one full period,
        // and 4000 more frames run 8000 draws beyond it.
        const int frames = Scaler::kDitherPeriod / 2 + 4000;
        const auto x = plenivox_test::random_samples(2 * frames, magnitude, 5);
        std::vector<int> y(x.size());
        for (int done = 0; done < frames;) {
            const int n = std::min(frames - done, 7919);
            s.Exe(y.data() + 2 * done, x.data() + 2 * done, n, 1);
            done += n;
        }
        const int64_t m = Scaler::TableGain(-1).mantissa;
        uint32_t state = Scaler::kDitherSeed;
        // The register advances once per sample in interleaved order, so left and right get
        // different dither.
        for (size_t i = 0; i < x.size(); ++i) {
            state <<= 1;
            if (state & 0x10000) state ^= 0x2D;
            state &= 0xFFFF;
            const int r = static_cast<int16_t>(state) >> 2;
            ASSERT_EQ(y[i], (m * x[i] + r + 0x2000) >> 14) << i << " of " << magnitude;
        }
    }
}

TEST(FastXdBScaler, UnityCopiesAndBoostUsesTheShift) {
    Scaler s;
    s.Init(1);
    const auto x = plenivox_test::random_samples(32, 1 << 16, 8);
    std::vector<int> y(32);
    // At 0 dB the samples are copied untouched even though dither is requested.
    s.Exe(y.data(), x.data(), 32, 1);
    EXPECT_EQ(y, x);
    s.SetPar(12, 0);
    std::vector<int> ramp(1024);
    std::vector<int> ones(1024, 1 << 10);
    // Uses up the 1024-sample ramp to +12 dB, so the next call runs at the steady gain.
    s.Exe(ramp.data(), ones.data(), 1024, 0);
    s.Exe(y.data(), x.data(), 32, 0);
    const auto g = Scaler::TableGain(12);
    // A boost is truncated without a rounding term, and the table's shift reduces the right shift:
    // a shift of 1 means 13 bits instead of 14.
    for (int i = 0; i < 32; ++i) ASSERT_EQ(y[i], (int64_t{x[i]} * g.mantissa) >> (14 - g.shift));
}

}  // namespace
