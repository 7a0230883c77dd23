// Plenivox_EQDRC: ring-buffer latency, stage switching and the limiter curve.
#include <gtest/gtest.h>

#include <memory>

#include "eqdrc/Plenivox_EQDRC.h"
#include "signal_helpers.h"

namespace {

using namespace plenivox_test;

struct EqdrcDeleter {
    void operator()(Plenivox_EQDRC_Interface* b) const { Plenivox_EQDRC_Factory::Destroy(b); }
};
using EqdrcPtr = std::unique_ptr<Plenivox_EQDRC_Interface, EqdrcDeleter>;

// Runs `in` through the block in pieces of the given sizes, cycling.
std::vector<int> run(Plenivox_EQDRC_Interface& b, const std::vector<int>& in, int channels,
                     std::initializer_list<int> pieces) {
    // The piece list must not be empty and its sizes must be positive: a size of 0 would never
    // advance the loop.
    std::vector<int> out(in.size());
    const int frames = static_cast<int>(in.size()) / channels;
    auto it = pieces.begin();
    for (int done = 0; done < frames;) {
        // The last piece is cut to the frames that remain.
        const int n = std::min(*it, frames - done);
        b.Exe(out.data() + done * channels, in.data() + done * channels, n);
        done += n;
        if (++it == pieces.end()) it = pieces.begin();
    }
    return out;
}

// The pieces include one longer than the 48-frame delay and others that do not divide it, so calls
// begin at varying positions in the ring.
TEST(Eqdrc, AllStagesOffDelaysBy48Frames) {
    for (int channels : {1, 2}) {
        EqdrcPtr b(Plenivox_EQDRC_Factory::Create());
        b->Init(0, channels);
        int gains[10] = {};
        b->SetPar(0, 0, 0, gains, 0, 0, 0, 0, 0);
        const auto in = random_samples(500 * channels, 1 << 23, 2);
        const auto out = run(*b, in, channels, {17, 48, 5, 100});
        for (int i = 0; i < 48 * channels; ++i) ASSERT_EQ(out[i], 0) << i;
        for (size_t i = 48 * channels; i < in.size(); ++i) ASSERT_EQ(out[i], in[i - 48 * channels]) << i;
    }
}

// Split calls give the same output as whole 48-frame calls, with every stage on.
TEST(Eqdrc, PieceSizesDoNotChangeTheOutput) {
    auto make = [] {
        EqdrcPtr b(Plenivox_EQDRC_Factory::Create());
        b->Init(0, 2);
        // SetPar writes to this array, so each block gets a fresh one instead of sharing gains
        // that were already changed.
        int gains[10] = {4, 3, -2, 5, 0, -6, 2, 0, 1, 3};
        b->SetPar(1, 120, 1, gains, 1, 6, -3, 0, 0);
        EXPECT_EQ(gains[0], 0);  // the block switches the low shelf and first band off
        EXPECT_EQ(gains[1], 0);
        return b;
    };
    const auto in = random_samples(2 * 960, 1 << 22, 6);
    // Two separate blocks are needed because each keeps its own filter and ring state.
    auto a = make(), b = make();
    // The second list repeats every 88 frames, so its calls mostly start off the 48-frame grid.
    EXPECT_EQ(run(*a, in, 2, {48}), run(*b, in, 2, {7, 31, 48, 2}));
}

// With gain 0 and limit -6 the curve maps full scale to -6 dB, a peak of about 4.2 million. The
// first 4800 frames are left out so that the gain can settle.
TEST(Eqdrc, LimiterHoldsFullScaleAtItsLimit) {
    EqdrcPtr b(Plenivox_EQDRC_Factory::Create());
    b->Init(0, 1);
    int gains[10] = {};
    b->SetPar(0, 0, 0, gains, 1, 0, -6, 0, 0);
    const auto in = sine(1000, 48000, 9600, 8388607.0);
    const auto out = run(*b, in, 1, {48});
    EXPECT_NEAR(db(peak(out, 4800) / 8388607.0), -6.0, 0.3);
    EXPECT_STREQ(b->Get_Version(), "Plenivox_EQDRC ver 1.20. Release: 2019.10.14");
}

// A disabled stage releases its objects; enabling it again later leaves it inactive.
TEST(Eqdrc, DisabledStageStaysInactive) {
    EqdrcPtr b(Plenivox_EQDRC_Factory::Create());
    b->Init(0, 1);
    int gains[10] = {};
    b->SetPar(0, 0, 0, gains, 0, 0, 0, 0, 0);
    // A gain of 12 dB with a limit of -20 dB would visibly alter the samples, so an exact delayed
    // copy shows that the stage does not run.
    b->SetPar(0, 0, 0, gains, 1, 12, -20, 0, 0);
    const auto in = random_samples(480, 1 << 23, 1);
    const auto out = run(*b, in, 1, {48});
    for (size_t i = 48; i < in.size(); ++i) ASSERT_EQ(out[i], in[i - 48]);
}

// With E = 6 and L = -3 the knee is at -3 - 3 - 6 = -12 dB and comes out at -6 dB; the third
// output is the smaller of 12 - 40 = -28 and -6.
TEST(Eqdrc, CurveFollowsGainAndLimit) {
    const auto c = Plenivox_EQDRC::DrcCurve(6, -3);
    const float in[5] = {-96, -80, -40, -12, 0};
    const float out[5] = {-94, -68, -28, -6, -3};
    for (int i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(c.in[i], in[i]);
        EXPECT_FLOAT_EQ(c.out[i], out[i]);
    }
    EXPECT_EQ(c.points, 5);
    // Here 2 * 30 - 40 = 20 would lie above the knee's output, so L - 3 = -3 caps it.
    EXPECT_FLOAT_EQ(Plenivox_EQDRC::DrcCurve(30, 0).out[2], -3);  // min(2E - 40, L - 3)
}

}  // namespace
