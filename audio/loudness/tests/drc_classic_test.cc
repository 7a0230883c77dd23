// Plenivox_DRC_classic: curve, look-ahead, smoothing and the held-peak detector.
#include <gtest/gtest.h>

#include <memory>

#include "drc/Plenivox_DRC_classic.h"
#include "signal_helpers.h"

namespace {

using namespace plenivox_test;

constexpr int kBlock = 48;

class DrcClassic : public ::testing::Test {
protected:
    void SetUp() override { drc_.reset(new Plenivox_DRC_classic()); }

    // Runs `blocks` blocks of a constant mono level and returns the last block's output.
    std::vector<int> run_constant(int level, int blocks) {
        std::vector<int> in(kBlock, level), out(kBlock);
        for (int b = 0; b < blocks; ++b) drc_->Exe(out.data(), in.data(), kBlock);
        return out;
    }

    std::unique_ptr<Plenivox_DRC_classic> drc_;
};

// The curve of the equaliser-and-limiter block with gain E = 6 and limit L = -3.
Plenivox_DRC_classic_GainCurve_T eqdrc_curve(float e, float l) {
    return {{-96, -80, -40, l - 3 - e, 0},
            {e / 3 - 96, 2 * e - 80, std::min(2 * e - 40, l - 3), l - 3, l},
            5};
}

TEST(DrcClassicCurve, SegmentsSlopeBelowAndClampAbove) {
    const auto c = eqdrc_curve(6, -3);
    const struct { float d, want; } cases[] = {
        {0.0f, -3.0f},        // full scale: the limit L
        {-100.0f, -98.0f},    // below the first point: slope 1, shifted by out[0] - in[0]
        {-88.0f, -81.0f},     // half-way between -96 -> -94 and -80 -> -68
        {-12.0f, -6.0f},      // the knee L - 3 - E
        {-6.0f, -4.5f},       // between the knee and 0 dB
    };
    for (const auto& k : cases) EXPECT_NEAR(Plenivox_DRC_classic::CurveOutput(c, k.d), k.want, 1e-4) << k.d;

    const Plenivox_DRC_classic_GainCurve_T three = {{-60, -20, -10, 0, 0}, {-50, -20, -15, 0, 0}, 3};
    EXPECT_FLOAT_EQ(Plenivox_DRC_classic::CurveOutput(three, -5), -15);  // above the last point
    Plenivox_DRC_classic_GainCurve_T off = three;
    off.points = 0;
    EXPECT_FLOAT_EQ(Plenivox_DRC_classic::CurveOutput(off, -33), -33);
}

TEST_F(DrcClassic, IdentityCurvePassesTheDelayedSignal) {
    drc_->Init(48000, 1, 8, 1000);
    EXPECT_EQ(drc_->LookaheadLength(), 48);
    drc_->SetMode(1);
    // -20 dB of the 2^23 full scale (shift 8), as a ramp so the delay shows.
    std::vector<int> in(4 * kBlock), out(in.size());
    for (size_t i = 0; i < in.size(); ++i) in[i] = 838861 - static_cast<int>(i);
    for (int b = 0; b < 4; ++b) drc_->Exe(out.data() + b * kBlock, in.data() + b * kBlock, kBlock);
    for (int i = 0; i < 48; ++i) ASSERT_EQ(out[i], 0) << i;
    for (size_t i = 48; i < out.size(); ++i) ASSERT_EQ(out[i], in[i - 48]) << i;
    EXPECT_EQ(drc_->AppliedGain(), Plenivox_DRC_classic::kUnity);
}

TEST_F(DrcClassic, FullScaleBlockGetsTheLimitGain) {
    drc_->Init(48000, 1, 8, 0);
    drc_->SetMode(1);
    auto curve = eqdrc_curve(6, -3);
    drc_->SetPar(&curve, 0, 0);
    const int full = (1 << 23) - 1;
    run_constant(full, 3);
    const int32_t want = static_cast<int32_t>(std::pow(10.0, -3.0 / 20) * (1 << 22));
    EXPECT_NEAR(drc_->AppliedGain(), want, 64);
    const auto out = run_constant(full, 1);
    EXPECT_NEAR(out[0], full * std::pow(10.0, -3.0 / 20), 200);
}

// With attack 0 a falling target takes effect in the same block: the gain ramps linearly
// across it and the next block starts at the target.
TEST_F(DrcClassic, InstantAttackRampsWithinTheBlock) {
    drc_->Init(48000, 2, 8, 0);
    drc_->SetMode(1);
    auto curve = eqdrc_curve(0, -6);
    drc_->SetPar(&curve, 0, 100);
    std::vector<int> quiet(2 * kBlock, 1000), loud(2 * kBlock, (1 << 23) - 1), out(2 * kBlock);
    drc_->Exe(out.data(), quiet.data(), kBlock);
    const int32_t before = drc_->AppliedGain();
    drc_->Exe(out.data(), loud.data(), kBlock);
    const int32_t after = drc_->AppliedGain();
    EXPECT_LT(after, before);
    const int64_t step = (int64_t{after} - before) / kBlock;
    for (int j = 0; j < kBlock; ++j) {
        const int64_t g = before + j * step;
        ASSERT_EQ(out[2 * j], static_cast<int>((int64_t{loud[0]} * g + (1 << 21)) >> 22)) << j;
        ASSERT_EQ(out[2 * j + 1], out[2 * j]);
    }
    drc_->Exe(out.data(), loud.data(), kBlock);
    EXPECT_EQ(drc_->AppliedGain(), after);  // already at the target
}

TEST_F(DrcClassic, HeldPeakRemembersALoudBlockFor200Blocks) {
    drc_->Init(48000, 1, 8, 0);
    drc_->SetMode(3);
    std::vector<int> loud(kBlock, 4000000), quiet(kBlock, 1000), out(kBlock);
    drc_->Exe(out.data(), loud.data(), kBlock);
    for (int b = 1; b < 200; ++b) {
        drc_->Exe(out.data(), quiet.data(), kBlock);
        ASSERT_GT(drc_->HeldPeak(), 3900000) << b;
    }
    // The 201st block overwrites the loud one: the held peak now decays by 0.9 per block.
    const int64_t held = drc_->HeldPeak();
    drc_->Exe(out.data(), quiet.data(), kBlock);
    EXPECT_EQ(drc_->HeldPeak(), (1000 * 3277 + held * 29491) >> 15);
}

TEST_F(DrcClassic, ModesAndEdgeCalls) {
    EXPECT_STREQ(drc_->Get_Version(), "Plenivox_DRC_classic ver 2.13. Release: 2017.12.08");
    drc_->Init(48000, 1, 8, 0);
    drc_->SetMode(0);
    const auto in = random_samples(kBlock, 1 << 23, 4);
    std::vector<int> out(kBlock);
    EXPECT_EQ(drc_->Exe(out.data(), in.data(), kBlock), kBlock);
    EXPECT_EQ(out, in);
    drc_->SetMode(2);
    EXPECT_EQ(drc_->Exe(out.data(), in.data(), 0), 0);  // no frames: nothing to divide by
    drc_->Init(48000, 1, 8, 999999);
    EXPECT_EQ(drc_->LookaheadLength(), 2400);  // 50 ms at most
    drc_->Init(48000, 1, 8, -5);
    EXPECT_EQ(drc_->LookaheadLength(), 0);
}

}  // namespace
