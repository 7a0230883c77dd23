// The symmetric FIR kernels against a plain full-length filter computed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "fir_kernels.h"
#include "fir_symmetric.h"

namespace {

constexpr int kShift = AUDIO_KERNEL_FIR_SHIFT;
constexpr int64_t kHalf = int64_t{1} << (kShift - 1);

// The filter written out over all T-1 taps, floor-divided after adding half a unit.
std::vector<int> reference_fir(const std::vector<int>& x, const std::vector<int>& c, int taps,
                               int count, int stride, int channel) {
    std::vector<int64_t> h(taps - 1);
    for (int k = 0; k < taps / 2; ++k) {
        h[k] += c[k];
        h[taps - 2 - k] += c[k];
    }
    std::vector<int> out(count);
    for (int n = 0; n < count; ++n) {
        int64_t acc = 0;
        for (int j = 0; j < taps - 1; ++j) acc += h[j] * x[(n + j) * stride + channel];
        out[n] = (int)((acc + kHalf) >> kShift);
    }
    return out;
}

std::vector<int> random_vector(int n, int magnitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(-magnitude, magnitude);
    std::vector<int> v(n);
    for (int& s : v) s = dist(rng);
    return v;
}

TEST(FirKernels, MonoMatchesFullFilter) {
    for (int taps : {16, 64, 512}) {
        const int count = taps == 64 ? 61 : 64;  // 61: whole blocks of eight and a tail
        const auto x = random_vector(count + taps - 2, 1 << 23, taps);
        const auto c = random_vector(taps / 2, 1 << 15, taps + 1);
        std::vector<int> out(count);
        AUDIO_KERNEL_FIR_MONO(out.data(), x.data(), c.data(), taps, count);
        EXPECT_EQ(out, reference_fir(x, c, taps, count, 1, 0)) << taps;
    }
}

TEST(FirKernels, HalfCentreTapPassesInputThrough) {
    const int taps = 32, count = 16;
    std::vector<int> c(taps / 2, 0);
    c[taps / 2 - 1] = 1 << (kShift - 1);
    const auto x = random_vector(count + taps - 2, 1 << 23, 3);
    std::vector<int> out(count);
    AUDIO_KERNEL_FIR_MONO(out.data(), x.data(), c.data(), taps, count);
    for (int n = 0; n < count; ++n) ASSERT_EQ(out[n], x[n + taps / 2 - 1]);
}

// Accumulators of +half, -half and -half-1 around the rounding point: 1, 0, -1.
TEST(FirKernels, RoundsHalfUpwards) {
    const struct { int64_t acc; int want; } cases[] = {{kHalf, 1}, {-kHalf, 0}, {-kHalf - 1, -1},
                                                       {kHalf - 1, 0}};
    for (const auto& k : cases) {
        // Four taps: acc = c0 * (x0 + x2) + c1 * 2 * x1, with x0 = 1 and the rest 0.
        const std::vector<int> c = {(int)k.acc, 0};
        const std::vector<int> x = {1, 0, 0};
        int out = 12345;
        AUDIO_KERNEL_FIR_MONO(&out, x.data(), c.data(), 4, 1);
        EXPECT_EQ(out, k.want) << k.acc;
    }
}

#ifdef AUDIO_KERNEL_FIR_STEREO
TEST(FirKernels, StereoFiltersEachChannelAlike) {
    const int taps = 64, count = 32;
    const auto x = random_vector(2 * (count + taps - 2), 1 << 23, 11);
    const auto c = random_vector(taps / 2, 1 << 15, 12);
    std::vector<int> out(2 * count);
    AUDIO_KERNEL_FIR_STEREO(out.data(), x.data(), c.data(), taps, count);
    const auto left = reference_fir(x, c, taps, count, 2, 0);
    const auto right = reference_fir(x, c, taps, count, 2, 1);
    for (int n = 0; n < count; ++n) {
        ASSERT_EQ(out[2 * n], left[n]) << n;
        ASSERT_EQ(out[2 * n + 1], right[n]) << n;
    }
}
#endif

// The exported kernels (the vector form where the CPU has it) against the portable form on
// full-scale samples and coefficients, where pairs and sums wrap.
TEST(FirKernels, MatchPortableFormOnFullScaleInput) {
    for (int taps : {16, 256}) {
        for (int count : {128, 61}) {
            const auto c = random_vector(taps / 2, INT32_MAX, taps + 7);
            const auto x = random_vector(2 * (count + taps - 2), INT32_MAX, count + taps);
            std::vector<int> got(2 * count), want(2 * count);
            AUDIO_KERNEL_FIR_MONO(got.data(), x.data(), c.data(), taps, count);
            audio_kernels::symmetric_fir<kShift, 1, 1>(want.data(), x.data(), c.data(), taps, count);
            EXPECT_EQ(got, want) << "mono " << taps << " " << count;
#ifdef AUDIO_KERNEL_FIR_STEREO
            AUDIO_KERNEL_FIR_STEREO(got.data(), x.data(), c.data(), taps, count);
            for (int ch = 0; ch < 2; ++ch) {
                audio_kernels::symmetric_fir<kShift, 2, 2>(want.data() + ch, x.data() + ch,
                                                           c.data(), taps, count);
            }
            EXPECT_EQ(got, want) << "stereo " << taps << " " << count;
#endif
        }
    }
}

// Program-level samples and taps, where the kernels take their 16-bit multiply-add form: at and
// around the limits of that form (samples near 2^27, taps near 2^15 and the sums' 32-bit runs),
// over several chunks of outputs and with tails, against the portable form.
TEST(FirKernels, MatchPortableFormOnNarrowInput) {
    const struct { int taps, count, sample, tap; } cases[] = {
            {512, 256, 1 << 23, 3721},           // the multiband filter's own range
            {512, 300, (1 << 27) - 4097, 1024},  // largest split samples, past one chunk
            {512, 64, (1 << 27) + 5, 1024},      // samples just too wide
            {64, 61, 1 << 20, INT16_MAX},        // taps too wide for runs worth splitting
            {256, 45, 1 << 16, 1 << 15},         // a tap just too wide
            {16, 533, 1 << 24, 8191},
            {18, 40, 1 << 23, 2000},             // an odd count of taps per half
    };
    for (const auto& k : cases) {
        auto c = random_vector(k.taps / 2, k.tap, k.taps + k.count);
        c[1] = -k.tap;
        auto x = random_vector(2 * (k.count + k.taps - 2), k.sample, k.count);
        x[k.count] = -k.sample;
        x[k.count + 1] = k.sample;
        std::vector<int> got(2 * k.count), want(2 * k.count);
        AUDIO_KERNEL_FIR_MONO(got.data(), x.data(), c.data(), k.taps, k.count);
        audio_kernels::symmetric_fir<kShift, 1, 1>(want.data(), x.data(), c.data(), k.taps, k.count);
        EXPECT_EQ(got, want) << "mono " << k.taps << " " << k.count << " " << k.sample;
#ifdef AUDIO_KERNEL_FIR_STEREO
        AUDIO_KERNEL_FIR_STEREO(got.data(), x.data(), c.data(), k.taps, k.count);
        for (int ch = 0; ch < 2; ++ch) {
            audio_kernels::symmetric_fir<kShift, 2, 2>(want.data() + ch, x.data() + ch, c.data(),
                                                       k.taps, k.count);
        }
        EXPECT_EQ(got, want) << "stereo " << k.taps << " " << k.count << " " << k.sample;
#endif
#ifdef AUDIO_KERNEL_FIR_MONO_EVEN
        std::fill(got.begin(), got.end(), 0);
        std::fill(want.begin(), want.end(), 0);
        AUDIO_KERNEL_FIR_MONO_EVEN(got.data(), x.data(), c.data(), k.taps, k.count);
        audio_kernels::symmetric_fir<kShift, 1, 2>(want.data(), x.data(), c.data(), k.taps, k.count);
        EXPECT_EQ(got, want) << "even " << k.taps << " " << k.count << " " << k.sample;
#endif
    }
}

#ifdef AUDIO_KERNEL_FIR_MONO_EVEN
TEST(FirKernels, MonoEvenWritesOnlyEvenWords) {
    const int taps = 32, count = 16;
    const auto x = random_vector(count + taps - 2, 1 << 23, 21);
    const auto c = random_vector(taps / 2, 1 << 15, 22);
    std::vector<int> out(2 * count, 777);
    AUDIO_KERNEL_FIR_MONO_EVEN(out.data(), x.data(), c.data(), taps, count);
    const auto want = reference_fir(x, c, taps, count, 1, 0);
    for (int n = 0; n < count; ++n) {
        ASSERT_EQ(out[2 * n], want[n]) << n;
        ASSERT_EQ(out[2 * n + 1], 777) << n;
    }
}
#endif

}  // namespace
