// The transform kernels, checked against a double-precision DFT computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "fft_kernels.h"

namespace {

#define FFT_INIT AUDIO_FFT_NAME(_FFT_NEON_Init)
#define FFT AUDIO_FFT_NAME(_FFT_NEON)
#define IFFT AUDIO_FFT_NAME(_IFFT_NEON)
#define COMPLCONJ AUDIO_FFT_NAME(_FFT_NEON_complconj)
#define TWIDDLES AUDIO_FFT_NAME(_FFT_NEON_twiddles)

struct Planar {
    std::vector<int> re, im;
    explicit Planar(int n) : re(n, 0), im(n, 0) {}
};

Planar random_input(int n, int magnitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(-magnitude, magnitude);
    Planar p(n);
    for (int i = 0; i < n; ++i) {
        p.re[i] = dist(rng);
        p.im[i] = dist(rng);
    }
    return p;
}

class FftOrder : public ::testing::TestWithParam<int> {};

// Inputs carry `order` bits of headroom (|x| < 2^(30 - order)). The error bound: each of the
// `order` layers adds at most one unit per rounding product to a butterfly output, and the
// errors of earlier layers pass through unchanged in magnitude, so the total stays within a
// few units per layer.
TEST_P(FftOrder, MatchesDoubleDft) {
    const int order = GetParam();
    const int n = 1 << order;
    ASSERT_EQ(FFT_INIT(order), order);
    for (unsigned seed = 1; seed <= 3; ++seed) {
        Planar x = random_input(n, (1 << (30 - order)) - 1, seed);
        Planar y = x;
        FFT(y.re.data(), y.im.data());
        double worst = 0;
        for (int k = 0; k < n; ++k) {
            long double sr = 0, si = 0;
            for (int t = 0; t < n; ++t) {
                const long double a = -2.0L * M_PIl * ((long long)k * t % n) / n;
                sr += x.re[t] * cosl(a) - x.im[t] * sinl(a);
                si += x.re[t] * sinl(a) + x.im[t] * cosl(a);
            }
            worst = std::max({worst, (double)fabsl(sr - y.re[k]), (double)fabsl(si - y.im[k])});
        }
        EXPECT_LE(worst, 2.0 * order) << "order " << order << " seed " << seed;
    }
}

TEST_P(FftOrder, ConstantAndImpulseAreExact) {
    const int order = GetParam();
    const int n = 1 << order;
    ASSERT_EQ(FFT_INIT(order), order);
    const int a = 123457;
    Planar constant(n);
    std::fill(constant.re.begin(), constant.re.end(), a);
    FFT(constant.re.data(), constant.im.data());
    EXPECT_EQ(constant.re[0], n * a);
    EXPECT_EQ(constant.im[0], 0);
    for (int k = 1; k < n; ++k) {
        ASSERT_EQ(constant.re[k], 0) << k;
        ASSERT_EQ(constant.im[k], 0) << k;
    }
    Planar impulse(n);
    impulse.re[0] = -a;
    FFT(impulse.re.data(), impulse.im.data());
    for (int k = 0; k < n; ++k) {
        ASSERT_EQ(impulse.re[k], -a) << k;
        ASSERT_EQ(impulse.im[k], 0) << k;
    }
}

// Forward then inverse returns N times the input. The forward transform's rounding errors (a
// few units per bin) are summed over N bins by the inverse, so they grow with N; the result
// stays within one input unit (N output units) of N times the input.
TEST_P(FftOrder, InverseOfForwardIsNTimesInput) {
    const int order = GetParam();
    const int n = 1 << order;
    ASSERT_EQ(FFT_INIT(order), order);
    Planar x = random_input(n, (1 << 12) - 1, 7);
    Planar y = x;
    FFT(y.re.data(), y.im.data());
    IFFT(y.re.data(), y.im.data());
    double worst = 0;
    for (int i = 0; i < n; ++i) {
        worst = std::max({worst, std::fabs(y.re[i] - (double)n * x.re[i]),
                          std::fabs(y.im[i] - (double)n * x.im[i])});
    }
    EXPECT_LT(worst, (double)n);
}

// The headroom the header states: a constant of kFftMaxInput + 2 = 2^(31 - order) wraps at bin
// 0, while a constant and complex tones on several bins (coherent: every point adds at full
// modulus into one bin) at kFftMaxInput come out at N times their modulus, unwrapped.
TEST_P(FftOrder, LargestInputThatDoesNotWrap) {
    const int order = GetParam();
    const int n = 1 << order;
    const int bound = kFftMaxInput(order);
    ASSERT_EQ(FFT_INIT(order), order);
    Planar wraps(n);
    std::fill(wraps.re.begin(), wraps.re.end(), bound + 2);
    FFT(wraps.re.data(), wraps.im.data());
    EXPECT_LT(wraps.re[0], 0) << "2^31 wraps to -2^31";

    for (int bin : {0, 1, n / 8 + 3, n / 2, n - 1}) {
        Planar x(n);
        for (int t = 0; t < n; ++t) {
            // Rounded toward zero, so that no point's modulus exceeds the bound.
            const double a = 2.0 * M_PI * ((long long)bin * t % n) / n;
            x.re[t] = static_cast<int>(bound * std::cos(a));
            x.im[t] = static_cast<int>(bound * std::sin(a));
        }
        FFT(x.re.data(), x.im.data());
        EXPECT_NEAR(x.re[bin], (double)n * bound, 2.0 * n) << "order " << order << " bin " << bin;
        EXPECT_NEAR(x.im[bin], 0.0, 2.0 * n) << "order " << order << " bin " << bin;
    }
}

INSTANTIATE_TEST_SUITE_P(Orders5To9, FftOrder, ::testing::Range(5, 10));

// The vector and portable stage kernels give identical results, bit for bit, including inputs
// that overflow and wrap.
TEST_P(FftOrder, VectorAndPortableKernelsAgree) {
    const int order = GetParam();
    const int n = 1 << order;
    ASSERT_EQ(FFT_INIT(order), order);
    for (int magnitude : {(1 << 20), INT32_MAX}) {
        Planar x = random_input(n, magnitude, 11);
        Planar portable = x, vector = x;
        AUDIO_FFT_NAME(_FFT_NEON_SelectKernels)(0);
        FFT(portable.re.data(), portable.im.data());
        AUDIO_FFT_NAME(_FFT_NEON_SelectKernels)(1);
        FFT(vector.re.data(), vector.im.data());
        EXPECT_EQ(portable.re, vector.re) << magnitude;
        EXPECT_EQ(portable.im, vector.im) << magnitude;
    }
}

TEST(FftKernels, InitRefusesOrdersOutsideItsTables) {
    ASSERT_EQ(FFT_INIT(6), 6);
    for (int bad : {-1, 0, 4, 10, 31}) EXPECT_EQ(FFT_INIT(bad), -1) << bad;
    // The refused calls left order 6 in force: a 64-point impulse response is flat over 64
    // bins and leaves the rest of a larger buffer alone.
    Planar p(128);
    p.re[0] = 5;
    p.re[100] = 9;
    FFT(p.re.data(), p.im.data());
    for (int k = 0; k < 64; ++k) ASSERT_EQ(p.re[k], 5);
    EXPECT_EQ(p.re[100], 9);
}

TEST(FftKernels, LastInitSetsTheSizeForEveryCaller) {
    ASSERT_EQ(FFT_INIT(8), 8);
    ASSERT_EQ(FFT_INIT(9), 9);
    Planar p(512);
    std::fill(p.re.begin(), p.re.end(), 1);
    FFT(p.re.data(), p.im.data());
    EXPECT_EQ(p.re[0], 512);
}

TEST(FftKernels, TwiddleTableFollowsItsRule) {
    for (int j = 0; j < kFftTwiddleCount; ++j) {
        int r = 0;
        for (int b = 0; b < 8; ++b) r |= ((j >> b) & 1) << (7 - b);
        const double theta = -2.0 * M_PI * r / 512.0;
        auto q31 = [](double v) {
            return (int)std::clamp(std::floor(v * 2147483648.0 + 0.5), -2147483647.0, 2147483647.0);
        };
        ASSERT_EQ(TWIDDLES[j].re, q31(std::cos(theta))) << j;
        ASSERT_EQ(TWIDDLES[j].im, q31(std::sin(theta))) << j;
    }
    EXPECT_EQ(TWIDDLES[0].re, 2147483647);
    EXPECT_EQ(TWIDDLES[1].im, -2147483647);
}

TEST(FftKernels, ComplconjNegatesWithWrapAround) {
    std::vector<int> v(16);
    for (int i = 0; i < 16; ++i) v[i] = i * 1000 - 3;
    v[5] = INT32_MIN;
    COMPLCONJ(v.data(), 4);
    for (int i = 0; i < 16; ++i) {
        if (i == 5) EXPECT_EQ(v[i], INT32_MIN);
        else EXPECT_EQ(v[i], -(i * 1000 - 3));
    }
}

}  // namespace
