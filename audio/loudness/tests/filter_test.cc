// Filter: designs against textbook forms, execution against a double-precision section, and
// the cross-fade on a coefficient change.
#include <gtest/gtest.h>

#include <memory>

#include "filter/Filter.h"
#include "signal_helpers.h"

namespace {

using namespace plenivox_test;

constexpr double kQ30 = 1073741824.0;

struct FilterDeleter {
    void operator()(Filter* f) const { Filter_Factory::Destroy(f); }
};
using FilterPtr = std::unique_ptr<Filter, FilterDeleter>;

void expect_near_words(const int* got, const double* want, int lsb, const char* what) {
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(got[i], want[i] * kQ30, lsb) << what << " word " << i;
    }
}

// Cookbook second-order low-pass and high-pass with alpha = sin(w) / (2Q).
void cookbook(double out[5], double w, double inv_2q, bool highpass) {
    const double alpha = std::sin(w) * inv_2q, cw = std::cos(w), a0 = 1 + alpha;
    const double edge = highpass ? (1 + cw) / 2 : (1 - cw) / 2;
    out[0] = edge / a0;
    out[1] = (highpass ? -2 : 2) * edge / a0;
    out[2] = edge / a0;
    out[3] = 2 * cw / a0;
    out[4] = -(1 - alpha) / a0;
}

TEST(FilterDesign, SecondOrderSectionsMatchCookbookForms) {
    FilterPtr f(Filter_Factory::Create());
    const int rate = 48000;
    for (int cutoff : {100, 1000, 8000}) {
        const double w = 2 * M_PI * cutoff / rate;
        double want[5];
        int c[5];
        // The low-pass and high-pass types use Q 1/sqrt(2) as the float 0.70710677.
        cookbook(want, w, 0.70710677, false);
        f->BQcoeff_compute(c, cutoff, 0, 0, rate, kFilterLowPass);
        expect_near_words(c, want, 2, "low-pass");
        cookbook(want, w, 0.70710677, true);
        f->BQcoeff_compute(c, cutoff, 0, 0, rate, kFilterHighPass);
        expect_near_words(c, want, 2, "high-pass");
        // The Butterworth designs use the exact 1/sqrt(2).
        int s[1][5];
        cookbook(want, w, M_SQRT1_2, false);
        f->GetLPFcoeffs_2nd(s, cutoff, rate);
        expect_near_words(s[0], want, 2, "butterworth low-pass");
        cookbook(want, w, M_SQRT1_2, true);
        f->GetHPFcoeffs_2nd(s, cutoff, rate);
        expect_near_words(s[0], want, 2, "butterworth high-pass");
    }
}

// Fourth-order Butterworth high-pass designed directly: s^2 / (s^2 + 2 zeta K s + K^2) with
// K = tan(pi fc / fs) under the bilinear transform, zeta = sin(pi/8) and cos(pi/8).
TEST(FilterDesign, FourthOrderHighPassMatchesDirectDesign) {
    FilterPtr f(Filter_Factory::Create());
    const int rate = 48000;
    for (int cutoff : {80, 200, 1000}) {
        int c[2][5];
        f->GetHPFcoeffs(c, cutoff, rate);
        const double k = std::tan(M_PI * cutoff / rate);
        const double zetas[2] = {std::sin(M_PI / 8), std::cos(M_PI / 8)};
        for (int sec = 0; sec < 2; ++sec) {
            const double z = zetas[sec];
            const double a0 = 1 + 2 * z * k + k * k;
            const double want[5] = {1 / a0, -2 / a0, 1 / a0, -(2 * k * k - 2) / a0,
                                    -(1 - 2 * z * k + k * k) / a0};
            expect_near_words(c[sec], want, 2, "fourth-order high-pass");
        }
        EXPECT_NEAR(section_gain(c[0], kQ30, rate / 2.0, rate) *
                    section_gain(c[1], kQ30, rate / 2.0, rate), 1.0, 1e-6);
    }
}

TEST(FilterDesign, PeakingAndShelvesHaveTheirGains) {
    FilterPtr f(Filter_Factory::Create());
    const int rate = 48000;
    int c[5];
    for (int g : {-12, -3, 6, 12}) {
        f->BQcoeff_compute(c, 1000, 500, g, rate, kFilterPeaking);
        EXPECT_NEAR(db(section_gain(c, kQ30, 1000, rate)), g, 0.01) << g;
        EXPECT_NEAR(db(section_gain(c, kQ30, 20, rate)), 0, 0.05) << g;
        f->BQcoeff_compute(c, 300, 0, g, rate, kFilterLowShelf);
        EXPECT_NEAR(db(section_gain(c, kQ30, 1, rate)), g, 0.01) << g;
        EXPECT_NEAR(db(section_gain(c, kQ30, 20000, rate)), 0, 0.05) << g;
    }
    // A high shelf's boost puts b1 beyond the Q30 range [-2, 2) from about +4 dB on; cuts and
    // small boosts are representable.
    for (int g : {-12, -3, 3}) {
        f->BQcoeff_compute(c, 6000, 0, g, rate, kFilterHighShelf);
        EXPECT_NEAR(db(section_gain(c, kQ30, 24000, rate)), g, 0.01) << g;
        EXPECT_NEAR(db(section_gain(c, kQ30, 20, rate)), 0, 0.05) << g;
    }
    f->BQcoeff_compute(c, 6000, 0, 12, rate, kFilterHighShelf);
    EXPECT_EQ(c[1], INT32_MIN);  // saturated, not wrapped
    f->BQcoeff_compute(c, 1000, 500, 6, rate, static_cast<FilterType_T>(9));
    for (int w : c) EXPECT_EQ(w, 0);
}

// A double-precision section with the same Q30 words; the error feedback keeps the integer
// form within a unit of it.
std::vector<double> reference_section(const int* c, const std::vector<int>& x, int channels,
                                      int ch) {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    std::vector<double> y;
    for (size_t i = ch; i < x.size(); i += channels) {
        const double v = (double(c[0]) * x[i] + c[1] * x1 + c[2] * x2 + c[3] * y1 + c[4] * y2) / kQ30;
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = v;
        y.push_back(v);
    }
    return y;
}

TEST(FilterExecution, MonoAndStereoFollowTheSection) {
    FilterPtr f(Filter_Factory::Create());
    int c[1][5];
    f->GetLPFcoeffs_2nd(c, 1000, 48000);
    for (int channels : {1, 2}) {
        const auto x = random_samples(2000 * channels, 1 << 22, 5);
        auto data = x;
        int state[2][5] = {};
        f->IIRExe_frame(data.data(), 2000, channels, c[0], state);
        for (int ch = 0; ch < channels; ++ch) {
            const auto want = reference_section(c[0], x, channels, ch);
            double worst = 0;
            for (int i = 0; i < 2000; ++i) {
                worst = std::max(worst, std::fabs(data[i * channels + ch] - want[i]));
            }
            // Mono keeps two bits below its rounded output and stays within a unit; stereo
            // runs its recursion on the truncated output, and the carried low word keeps the
            // drift within a few units.
            EXPECT_LE(worst, channels == 1 ? 1.0 : 3.0) << channels;
        }
    }
    std::vector<int> untouched = {1, 2, 3};
    int state[2][5] = {};
    f->IIRExe_frame(untouched.data(), 1, 3, c[0], state);
    EXPECT_EQ(untouched, (std::vector<int>{1, 2, 3}));
}

TEST(FilterExecution, NewCoefficientsFadeInOver2048Frames) {
    FilterPtr f(Filter_Factory::Create());
    int unity[5] = {1 << 30, 0, 0, 0, 0};
    int half[5] = {1 << 29, 0, 0, 0, 0};
    const int x = 4000;
    // Stereo with odd block sizes, so the fade spans calls and 256-frame pieces.
    std::vector<int> out;
    int remaining = 2600;
    for (int block : {100, 700, 333, 1000, 467}) {
        std::vector<int> data(2 * block, x);
        f->IIRExe(data.data(), block, 2, half);
        out.insert(out.end(), data.begin(), data.end());
        remaining -= block;
    }
    ASSERT_EQ(remaining, 0);
    for (int i = 0; i < 2600; ++i) {
        const int64_t d = std::max(0, 2048 - i);
        const int want = static_cast<int>((int64_t{x / 2} * (2048 - d) + int64_t{x} * d) >> 11);
        ASSERT_EQ(out[2 * i], want) << i;
        ASSERT_EQ(out[2 * i + 1], want) << i;
    }
    // The same coefficients again start no fade; a change starts a new one.
    std::vector<int> again(2 * 16, x);
    f->IIRExe(again.data(), 16, 2, half);
    for (int v : again) EXPECT_EQ(v, x / 2);
    std::vector<int> back(2 * 4, x);
    f->IIRExe(back.data(), 4, 2, unity);
    EXPECT_EQ(back[0], x / 2);
    EXPECT_EQ(back[6], static_cast<int>((int64_t{x} * 3 + int64_t{x / 2} * 2045) >> 11));
}

}  // namespace
