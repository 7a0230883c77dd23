// The exported 16-bit band kernels against the equaliser's own band, and the crossfade kernel.
#include <gtest/gtest.h>

#include "eq/Plenivox_EQ_classic.h"
#include "eq/eq16_kernels.h"
#include "signal_helpers.h"

namespace {

using namespace plenivox_test;

// The equaliser with only peaking band 1 active at `freq`, +6 dB.
struct OneBand {
    Plenivox_EQ_classic eq;
    int coeffs[3];
    int gain;
    explicit OneBand(int freq) {
        eq.Init(48000);
        int gains[10] = {0, 6, 0, 0, 0, 0, 0, 0, 0, 0};
        int freqs[10] = {300, freq, 150, 400, 1100, 3100, 8000, 12000, 16000, 18000};
        const float qs[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        eq.SetPar(gains, freqs, qs);
        for (int i = 0; i < 3; ++i) coeffs[i] = eq.PeakingCoefficients(1)[i];
        gain = Plenivox_EQ_classic::kPeakingGainTable[6 + 15];
    }
};

std::vector<short> random_shorts(int n, unsigned seed) {
    const auto v = random_samples(n, 20000, seed);
    return std::vector<short>(v.begin(), v.end());
}

// A 16-bit sample s is the equaliser's input s << 4 seen after its headroom shift: the
// kernel's x + band equals the equaliser's output >> 4.
TEST(Eq16Kernels, WideKernelIsTheEqualiserBand) {
    OneBand b(1000);
    ASSERT_FALSE(b.eq.HighPrecision(1));
    const int frames = 400;
    const auto in16 = random_shorts(2 * frames, 1);
    std::vector<int> in32(in16.size()), eq_out(in16.size()), k_out(in16.size());
    for (size_t i = 0; i < in16.size(); ++i) in32[i] = in16[i] * 16;
    b.eq.Exe(reinterpret_cast<int(*)[2]>(eq_out.data()), reinterpret_cast<const int(*)[2]>(in32.data()), frames);
    Plenivox_BQ_State state{};
    Plenivox_BQ_sh2int_acc(k_out.data(), in16.data(), b.coeffs, b.gain, &state, frames);
    for (size_t i = 0; i < in16.size(); ++i) ASSERT_EQ(k_out[i], eq_out[i] >> 4) << i;
}

TEST(Eq16Kernels, NarrowKernelIsTheHighPrecisionBandOnOneChannel) {
    OneBand b(100);
    ASSERT_TRUE(b.eq.HighPrecision(1));
    const int frames = 400;
    const auto in16 = random_shorts(2 * frames, 2);
    std::vector<int> mono(frames), eq_out(frames);
    for (int i = 0; i < frames; ++i) mono[i] = in16[2 * i + 1] * 16;
    b.eq.Exe(eq_out.data(), mono.data(), frames);
    std::vector<int> k_out(2 * frames, -7);
    Plenivox_BQ_State state{};
    Plenivox_BQ_narrow_sh2int_acc(k_out.data() + 1, in16.data() + 1, b.coeffs, b.gain, &state, frames);
    for (int i = 0; i < frames; ++i) {
        ASSERT_EQ(k_out[2 * i + 1], eq_out[i] >> 4) << i;
        ASSERT_EQ(k_out[2 * i], -7) << i;  // the other channel is left alone
    }
}

// The four roles give x + band, acc + band (in place and to another buffer) and its
// saturated 16-bit form, from the same band values.
TEST(Eq16Kernels, RolesShareTheBand) {
    OneBand b(2000);
    const int frames = 64;
    const auto in16 = random_shorts(2 * frames, 3);
    std::vector<int> acc(2 * frames, 30000), direct(2 * frames), added(2 * frames);
    std::vector<short> sat(2 * frames);
    Plenivox_BQ_State s1{}, s2{}, s3{}, s4{};
    Plenivox_BQ_sh2int_acc(direct.data(), in16.data(), b.coeffs, b.gain, &s1, frames);
    Plenivox_BQ_int2sh_add(added.data(), in16.data(), acc.data(), b.coeffs, b.gain, &s2, frames);
    Plenivox_BQ_int2sh_add_sat(sat.data(), in16.data(), acc.data(), b.coeffs, b.gain, &s3, frames);
    Plenivox_BQ_int2int_acc(acc.data(), in16.data(), b.coeffs, b.gain, &s4, frames);
    for (int i = 0; i < 2 * frames; ++i) {
        const int band = direct[i] - in16[i];
        ASSERT_EQ(added[i], 30000 + band) << i;
        ASSERT_EQ(acc[i], 30000 + band) << i;
        ASSERT_EQ(sat[i], std::min(32767, 30000 + band)) << i;
    }
}

TEST(Eq16Kernels, AddTwoSamplesFadesAndSaturates) {
    const int frames = 4;
    const std::vector<int> a = {1000, -1000, 1000, -1000, 1000, -1000, 40000, 40000};
    const std::vector<int> b = {0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<short> out(2 * frames);
    Plenivox_EQ_Add_Two_Samples(out.data(), a.data(), b.data(), 2, frames);
    // w = 2, 1, 0, 0: (a*32*w) >> 16
    EXPECT_EQ(out[0], (1000 * 32 * 2) >> 16);
    EXPECT_EQ(out[1], (-1000 * 32 * 2) >> 16);
    EXPECT_EQ(out[2], (1000 * 32) >> 16);
    EXPECT_EQ(out[4], 0);
    const std::vector<int> big = {0, 0, 0, 0, 0, 0, 2000000, -2000000};
    Plenivox_EQ_Add_Two_Samples(out.data(), b.data(), big.data(), 0, frames);  // all of b
    EXPECT_EQ(out[6], 32767);
    EXPECT_EQ(out[7], -32768);
}

}  // namespace
