// Plenivox_EQ_classic: exact bypass, band gains measured on sines, the precision and
// small-angle switches at their boundaries.
#include <gtest/gtest.h>

#include <memory>

#include "eq/Plenivox_EQ_classic.h"
#include "signal_helpers.h"

namespace {

using namespace plenivox_test;

constexpr int kRate = 48000;
// Bands 0 and 9 are the shelves; the bands between them are peaking bands.
const int kFreqs[10] = {100, 60, 150, 400, 1100, 3100, 8000, 12000, 16000, 18000};
const float kQs[10] = {1, 1, 1, 1, 1, 1, 1, 1.24f, 1.39f, 1};

// The object comes from the factory's Create, so it goes back through Destroy and not through a
// plain delete.
struct EqDeleter {
    void operator()(Plenivox_EQ_classic_Interface* e) const { Plenivox_EQ_classic_Factory::Destroy(e); }
};

class EqClassic : public ::testing::Test {
protected:
    // Tests also call this inside their loops: reset destroys the old equaliser, so no filter
    // history or setting carries over to the next case.
    void SetUp() override {
        eq_.reset(Plenivox_EQ_classic_Factory::Create());
        eq_->Init(kRate);
    }
    // Gives access to the queries that the tests make on the concrete class. The cast is unchecked
    // and holds only while Create returns a Plenivox_EQ_classic.
    Plenivox_EQ_classic& eq() { return static_cast<Plenivox_EQ_classic&>(*eq_); }

    // Steady-state gain in dB of a stereo sine at `freq` through the equaliser.
    double gain_db(double freq) {
        // Takes at least eight periods of the sine: 20 Hz needs 19200 frames, while 1000 Hz would
        // need only 384 and gets the minimum of 9600.
        const int frames = std::max(9600, static_cast<int>(8 * kRate / freq));
        // 2^20 leaves headroom: boosted by 15 dB it peaks near 5.9 million, still below 2^23.
        const double amplitude = 1 << 20;
        const auto in = sine(freq, kRate, frames, amplitude, 2);
        std::vector<int> out(in.size());
        eq_->Exe(reinterpret_cast<int(*)[2]>(out.data()),
                 reinterpret_cast<const int(*)[2]>(in.data()), frames);
        // Both peaks are taken from the second half, after the filter's start-up transient has
        // died down.
        return db(peak(out, frames / 2, 2, 1) / peak(in, frames / 2, 2, 1));
    }

    std::unique_ptr<Plenivox_EQ_classic_Interface, EqDeleter> eq_;
};

TEST_F(EqClassic, ZeroGainsAreAnExactBypass) {
    const int gains[10] = {};
    eq_->SetPar(gains, kFreqs, kQs);
    EXPECT_TRUE(eq().Bypassed());
    const auto in = random_samples(2 * 300, (1 << 23) - 1, 9);
    std::vector<int> out(in.size(), 0);
    eq_->Exe(reinterpret_cast<int(*)[2]>(out.data()), reinterpret_cast<const int(*)[2]>(in.data()), 300);
    EXPECT_EQ(out, in);

    int one[10] = {};
    // The smallest step on a single band is enough to end the bypass.
    one[9] = -1;
    eq_->SetPar(one, kFreqs, kQs);
    EXPECT_FALSE(eq().Bypassed());
    eq_->Exe(reinterpret_cast<int(*)[2]>(out.data()), reinterpret_cast<const int(*)[2]>(in.data()), 300);
    EXPECT_NE(out, in);
}

// A peaking band's gain at its own frequency, in the small-angle form (1 kHz), the exact form
// (at and above rate/8) and the high-precision form (100 Hz); the other bands stay off.
TEST_F(EqClassic, PeakingBandsReachTheirGainAtTheirFrequency) {
    // With a rate of 48000, rate/8 is 6000 Hz, so the third case sits exactly on the switch to the
    // exact form.
    const struct { int freq; int gain; } cases[] = {
        {1000, 6}, {1000, -9}, {6000, 12}, {10000, -6}, {100, 9}, {100, -12}};
    for (const auto& c : cases) {
        SetUp();
        int gains[10] = {};
        int freqs[10];
        std::copy(kFreqs, kFreqs + 10, freqs);
        gains[3] = c.gain;
        freqs[3] = c.freq;
        eq_->SetPar(gains, freqs, kQs);
        EXPECT_NEAR(gain_db(c.freq), c.gain, 0.25) << c.freq << " Hz " << c.gain << " dB";
        // Probes three octaves away, upwards if that stays below 20 kHz: 1000 is probed at 8000,
        // but 6000 at 750. The wide tolerance leaves room for the band's skirt.
        EXPECT_NEAR(gain_db(c.freq * 8 < 20000 ? c.freq * 8 : c.freq / 8), 0, 1.5) << c.freq;
    }
}

TEST_F(EqClassic, ShelvesReachTheirGainBeyondTheirCorner) {
    // The low shelf is probed well below its corner and the high shelf well above it, where the
    // gain has levelled out.
    const struct { int band; int freq; int gain; double probe; } cases[] = {
        {0, 300, 6, 30}, {0, 150, -9, 20}, {9, 3000, 6, 20000}, {9, 3000, -6, 20000}};
    for (const auto& c : cases) {
        SetUp();
        int gains[10] = {};
        int freqs[10];
        float qs[10];
        std::copy(kFreqs, kFreqs + 10, freqs);
        std::copy(kQs, kQs + 10, qs);
        gains[c.band] = c.gain;
        freqs[c.band] = c.freq;
        qs[c.band] = 0.7071f;
        eq_->SetPar(gains, freqs, qs);
        EXPECT_NEAR(gain_db(c.probe), c.gain, 0.3) << c.band << " " << c.freq;
    }
}

// Gains beyond +-15 dB take the table's ends; invalid bands add nothing.
TEST_F(EqClassic, OutOfRangeParametersAreContained) {
    int gains[10] = {};
    int freqs[10];
    float qs[10];
    std::copy(kFreqs, kFreqs + 10, freqs);
    std::copy(kQs, kQs + 10, qs);
    gains[4] = 40;
    eq_->SetPar(gains, freqs, qs);
    EXPECT_NEAR(gain_db(1100), 15, 0.3);

    SetUp();
    gains[4] = 6;
    freqs[4] = kRate / 2;  // not below half the rate
    qs[5] = 7.0f;          // Q above 5
    gains[5] = 6;
    eq_->SetPar(gains, freqs, qs);
    // Zero coefficients are how a rejected band is silenced, although its gain of 6 dB was
    // requested.
    EXPECT_EQ(eq().PeakingCoefficients(4), (std::array<int32_t, 3>{0, 0, 0}));
    EXPECT_EQ(eq().PeakingCoefficients(5), (std::array<int32_t, 3>{0, 0, 0}));
    EXPECT_NEAR(gain_db(3100), 0, 0.1);
}

TEST_F(EqClassic, PrecisionAndSmallAngleSwitchAtTheirBoundaries) {
    int gains[10] = {};
    int freqs[10];
    std::copy(kFreqs, kFreqs + 10, freqs);
    gains[1] = gains[2] = gains[3] = gains[4] = 3;
    // The limit falls between the two: 217/48000 is 0.0045208 and 218/48000 is 0.0045417.
    freqs[1] = 217;   // 217/48000 <= 0.0045351475
    freqs[2] = 218;
    freqs[3] = 5999;  // below rate/8: small-angle beta
    freqs[4] = 6000;  // rate/8: exact beta
    eq_->SetPar(gains, freqs, kQs);
    EXPECT_TRUE(eq().HighPrecision(1));
    EXPECT_FALSE(eq().HighPrecision(2));
    // Dropping 20 bits from Q30 and 4 bits from Q14 leaves ten fractional bits in both, coarse
    // enough to hide the 1 Hz difference.
    EXPECT_EQ(eq().PeakingCoefficients(1)[0] >> 20, eq().PeakingCoefficients(2)[0] >> 4)
            << "Q30 and Q14 c0 of neighbouring bands agree in scale";

    const float q = 1.0f;
    // Recomputes c0 independently in single precision. For 5999 Hz the small form has w = 0.78527
    // and beta = 0.21806, so c0 is 4619.
    auto c0_of = [&](int f, bool small) {
        const float w = 6.2831855f * f / kRate;
        float beta;
        if (small) {
            beta = (q - w / 2) / (2 * q + w);
        } else {
            const float th = 2 * q * w / (1 + std::sqrt(1 + 4 * q * q));
            beta = -(std::cos(2 * w) + 3 - 4 * std::cos(w) * std::cos(th) -
                     4 * std::sin(th) * (std::cos(th) - std::cos(w))) /
                   (4 * (std::cos(2 * th) + std::cos(w) * (std::cos(w) - 2 * std::cos(th))));
        }
        // The conversion truncates, so 4619.24 gives 4619; rounding here could miss the expected
        // integer by one.
        return static_cast<int>((0.5f - beta) * 16384.0f);
    };
    EXPECT_EQ(eq().PeakingCoefficients(3)[0], c0_of(5999, true));
    EXPECT_EQ(eq().PeakingCoefficients(4)[0], c0_of(6000, false));
    // Without a difference at 6000 Hz the check above could not tell which form was used.
    EXPECT_NE(c0_of(6000, true), c0_of(6000, false));
}

// The table holds the gain minus one in 12 fractional bits, since the band is added to the dry
// signal. For +6 dB that is 4096 * 0.99526, rounded to 4077, at index 21; 0 dB gives 0.
TEST(EqClassicTables, PeakingGainTableFollowsItsFormula) {
    for (int g = -15; g <= 15; ++g) {
        EXPECT_EQ(Plenivox_EQ_classic::kPeakingGainTable[g + 15],
                  std::lround(4096 * (std::pow(10.0, g / 20.0) - 1)))
                << g;
    }
}

}  // namespace
