// Audio zoom matrices and crossfades, and the gain scaler's ramps, clamp and pending changes.
#include <gtest/gtest.h>

#include <vector>

#include "tests/signal.h"
#include "zoom/Tessalune_AudioZoom.h"
#include "zoom/Tessalune_FastXdBScaler.h"

namespace tessalune::test {
namespace {

// Runs the zoom long enough for any crossfade to finish, then returns the mix of one frame.
std::array<int, 2> SettledMix(float zoom, int left, int right) {
    Tessalune_AudioZoom z;
    z.Init(48000, 16, 256, 2);
    z.SetPar(zoom);
    const Frames in = Constant(4096, left, right);
    return RunBlocks(z, in).back();
}

TEST(AudioZoom, MatricesByZoomValue) {
    struct Case {
        float zoom;
        int direct;
        int cross;
    };
    // f = (1 - h)(1 + h) and d = h(1 + h) with h = zoom / 2, Q12.
    for (const Case c : {Case{-1.0f, 4096, 0}, Case{0.0f, 4096, 0}, Case{0.5f, 3840, 1280}, Case{1.0f, 3072, 3072},
                         Case{2.0f, 3072, 3072}}) {
        SCOPED_TRACE(c.zoom);
        const int l = 1 << 20, r = -(1 << 18);
        EXPECT_EQ(SettledMix(c.zoom, l, r),
                  (std::array<int, 2>{static_cast<int>((int64_t{c.direct} * l + int64_t{c.cross} * r) >> 12),
                                      static_cast<int>((int64_t{c.direct} * r + int64_t{c.cross} * l) >> 12)}));
    }
    // A zoom of 2 mixes to mono: 0.75 (L + R) on both sides.
    EXPECT_EQ(SettledMix(2.0f, 4000, 2000), (std::array<int, 2>{4500, 4500}));
}

TEST(AudioZoom, ChangesCrossfadeOverTwoThousandFortyEightFrames) {
    Tessalune_AudioZoom z;
    z.Init(48000, 16, 256, 2);
    z.SetPar(0.0f);  // from the initial (3072, 3072) to plain stereo
    const Frames in = Constant(3072, 4096, 0);
    const Frames out = RunBlocks(z, in);
    EXPECT_EQ(out[0][0], 3072);  // old mix 3072 moving toward 4096, shifts floor
    EXPECT_EQ(out[0][1], 3070);
    EXPECT_EQ(out[1023][0], 3584);    // half way
    EXPECT_EQ(out[2047], (std::array<int, 2>{4096, 0}));
    EXPECT_EQ(out.back(), (std::array<int, 2>{4096, 0}));
    for (size_t n = 1; n < 2048; ++n) ASSERT_GE(out[n][0], out[n - 1][0]);
}

TEST(AudioZoom, CopyingModesAndOtherLayouts) {
    const Frames in = Sine(1024, 500, 48000, 1 << 20, -0.25);
    for (int mode : {0, 2, 4}) {
        SCOPED_TRACE(mode);
        Tessalune_AudioZoom z;
        z.Init(48000, 16, 256, 2);
        z.AudioZoomMod(mode);
        z.SetPar(0.7f);  // a pending ramp changes nothing while copying
        EXPECT_EQ(RunBlocks(z, in), in);
    }
    Tessalune_AudioZoom mono;
    mono.Init(48000, 16, 256, 1);
    Frames out = Constant(4, 7, 7);
    mono.Exe(Data(out), Data(in), 4);
    EXPECT_EQ(out, Constant(4, 7, 7));
}

std::vector<int> Scale(Tessalune_FastXdBScaler& s, const std::vector<int>& in, int channels) {
    std::vector<int> out(in.size());
    const int frames = static_cast<int>(in.size()) / channels;
    for (int n = 0; n < frames; n += 256)
        s.Exe(out.data() + n * channels, in.data() + n * channels, std::min(256, frames - n));
    return out;
}

TEST(FastXdBScaler, ZeroDbAfterInitCopies) {
    Tessalune_FastXdBScaler s;
    s.Init(2);
    s.SetPar(0.0f);
    std::vector<int> in(4096);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int>(i * 2654435761u);
    EXPECT_EQ(Scale(s, in, 2), in);
}

TEST(FastXdBScaler, GainRampsInAndIsClampedToFiftyDb) {
    Tessalune_FastXdBScaler s;
    s.Init(1);
    s.SetPar(80.0f);
    const std::vector<int> in(4096, 16384);  // 1.0 in the gain's Q14
    const auto out = Scale(s, in, 1);
    EXPECT_EQ(out[0], (5181075 * 1 + 16384 * 2047 + 1024) >> 11);
    EXPECT_EQ(out[2047], 5181075);           // int(10^(50/20) * 16384)
    EXPECT_EQ(out[4095], 5181075);
    for (size_t n = 1; n < 2048; ++n) ASSERT_GT(out[n], out[n - 1]);
}

TEST(FastXdBScaler, ChangeDuringARampWaitsForItsEnd) {
    Tessalune_FastXdBScaler s;
    s.Init(1);
    s.SetPar(-6.0f);
    const std::vector<int> one(256, 16384);
    std::vector<int> out(256);
    s.Exe(out.data(), one.data(), 256);  // ramp toward -6 dB starts
    s.SetPar(-20.0f);
    for (int i = 0; i < 7; ++i) s.Exe(out.data(), one.data(), 256);
    EXPECT_EQ(out.back(), 8211);  // -6 dB reached: int(10^(-6/20) * 16384)
    s.Exe(out.data(), one.data(), 256);
    EXPECT_LT(out[0], 8211);  // the waiting change now ramps toward -20 dB
    for (int i = 0; i < 8; ++i) s.Exe(out.data(), one.data(), 256);
    EXPECT_EQ(out.back(), (1638 * 16384 + 8192) >> 14);  // int(10^(-20/20) * 16384) = 1638
}

}  // namespace
}  // namespace tessalune::test
