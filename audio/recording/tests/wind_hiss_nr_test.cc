// The wind and hiss stage: the short-time transform around the sub-stages, its delay and
// transition, and the rates at which it runs.
#include <gtest/gtest.h>

#include <random>

#include "tests/signal.h"
#include "wrapper/Tessalune_WindHissNR.h"
#include "wrapper/dither.h"
#include "wrapper/kbd_window.h"
#include "wrapper/overlap_window.h"

using tessalune::test::Data;
using tessalune::test::Frames;

namespace {

constexpr int kHop = 256;

Frames Noise(int frames, int amplitude, unsigned seed, bool identical) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amplitude, amplitude);
    Frames f(frames);
    for (auto& x : f) {
        x[0] = d(rng);
        x[1] = identical ? x[0] : d(rng);
    }
    return f;
}

Frames Process(Tessalune_WindHissNR& s, const Frames& in) {
    Frames out(in.size());
    for (size_t at = 0; at < in.size(); at += kHop) {
        s.Exe(Data(out) + at, Data(in) + at, static_cast<int>(std::min<size_t>(kHop, in.size() - at)));
    }
    return out;
}

}  // namespace

TEST(KbdWindow, IsPowerComplementary) {
    const auto& w = tessalune::KbdHalfWindow();
    for (int k = 0; k < 256; ++k) {
        const double sum = double(w[k]) * w[k] + double(w[255 - k]) * w[255 - k];
        EXPECT_NEAR(sum / (32768.0 * 32768.0), 1.0, 1e-4) << k;
    }
    EXPECT_LT(w[0], w[255]);
    EXPECT_EQ(w[255], 32767);
}

TEST(WindHissNR, TransformWithSubStagesOffReconstructsOneHopLate) {
    Tessalune_WindHissNR s;
    s.Init(48000, 1);  // no tuning: the hiss stage is disabled; no wind: the wind stage does nothing
    const Frames in = Noise(20 * kHop, 1 << 20, 1, false);
    const Frames out = Process(s, in);
    for (int n = 0; n < kHop; ++n) ASSERT_EQ(out[n][0], 0);
    int worst = 0;
    for (size_t n = kHop; n < in.size(); ++n) {
        for (int c = 0; c < 2; ++c) worst = std::max(worst, std::abs(out[n][c] - in[n - kHop][c]));
    }
    // The dither of the two shifts around the transform is worth up to 2^7 input LSBs, and the
    // Q15 window is power complementary to about 2^-13 of the level.
    EXPECT_LE(worst, 128 + (1 << 20) / (1 << 13));
    EXPECT_EQ(s.Latency(), kHop);
}

TEST(WindHissNR, AnotherStageAtALowRateDoesNotChangeTheTransformSize) {
    // The FFT order is library-wide; a stage initialised at 16 kHz sets it to 256 points, and
    // the 48 kHz stage must still transform 512 points.
    Tessalune_WindHissNR s;
    s.Init(48000, 1);
    const Frames in = Noise(8 * kHop, 1 << 20, 6, false);
    Frames out(in.size());
    for (size_t at = 0; at < in.size(); at += kHop) {
        Tessalune_WindHissNR other;
        other.Init(16000, 1);
        s.Exe(Data(out) + at, Data(in) + at, kHop);
    }
    for (size_t n = kHop; n < in.size(); ++n) ASSERT_NEAR(out[n][0], in[n - kHop][0], 256) << n;
}

TEST(WindHissNR, IdenticalChannelsGiveNoWind) {
    Tessalune_WindHissNR s;
    s.Init(48000, 1);
    const Frames in = Noise(400 * kHop, 1 << 21, 2, true);
    Frames out(in.size());
    for (size_t at = 0; at < in.size(); at += kHop) {
        s.Exe(Data(out) + at, Data(in) + at, kHop);
        ASSERT_EQ(s.Get_WindStatus(), 0);
    }
    EXPECT_GT(s.Get_CrossCorr(), 0);
}

TEST(WindHissNR, UnrelatedLowBandNoiseIsReportedAsWind) {
    Tessalune_WindHissNR s;
    s.Init(48000, 1);
    std::mt19937 rng(3);
    std::normal_distribution<double> g(0.0, 1.0);
    Frames in(300 * kHop);
    double a[2] = {0, 0}, b[2] = {0, 0};
    for (auto& f : in) {
        for (int c = 0; c < 2; ++c) {
            a[c] += 0.01 * (g(rng) - a[c]);
            b[c] += 0.01 * (a[c] - b[c]);
            f[c] = static_cast<int>(b[c] * 4.0e7);
        }
    }
    Process(s, in);
    EXPECT_EQ(s.Get_WindStatus(), 1);
}

TEST(WindHissNR, RunsOnlyAtFullBandRatesAndInActiveModes) {
    struct Case {
        int rate;
        int mode;
        bool runs;
    };
    const Case cases[] = {{48000, 1, true},  {44100, 3, true},  {16000, 1, false},
                          {32000, 1, false}, {48000, 0, false}, {48000, 4, false}};
    const Frames in = Noise(4 * kHop, 1 << 20, 4, false);
    for (const Case& c : cases) {
        Tessalune_WindHissNR s;
        s.Init(c.rate, 1);
        s.WNRMod(c.mode);
        const Frames out = Process(s, in);
        EXPECT_EQ(s.Latency(), c.runs ? kHop : 0) << c.rate << " " << c.mode;
        if (!c.runs) {
            EXPECT_EQ(out, in) << c.rate << " " << c.mode;
        }
    }
}

TEST(WindHissNR, FadesFromDryToProcessedAfterTheWarmUp) {
    // With the hiss stage on and a loud profile, the processed signal is quieter than the dry
    // one. The first hop is the warm-up (the empty delay line); from frame 256 the output fades
    // from the delayed dry signal to the processed one over 2048 frames.
    std::vector<int> tuning(Tessalune_HissNR::kSectionLength, 0);
    tuning[0] = 1;
    for (int b = 0; b < 8; ++b) {
        for (int k = 0; k < 32; ++k) tuning[1 + b * 65 + k] = 1 << 20;  // high words: a loud hiss
    }
    Tessalune_WindHissNR s;
    s.Init(48000, 1);
    s.HISSMod(1);
    ASSERT_EQ(s.SetPar_HissNR_param(tuning.data(), 0, static_cast<int>(tuning.size())),
              Tessalune_HissNR::kSectionLength);
    const Frames in = tessalune::test::Sine(16 * kHop, 1000.0, 48000, 1 << 20);
    const Frames out = Process(s, in);
    const double dryDb = tessalune::test::RmsDb(in, 0, 0, kHop);
    // one cycle of 1 kHz, still dry
    EXPECT_NEAR(tessalune::test::RmsDb(out, 0, kHop, kHop + 48), tessalune::test::RmsDb(in, 0, 0, 48), 0.2);
    EXPECT_LT(tessalune::test::RmsDb(out, 0, 12 * kHop, 16 * kHop), dryDb - 6.0);  // processed
}

TEST(Dither, ShiftFollowsTheSerialGenerator) {
    // The reference: one register step before each value, (x + (d >> drop) + 2^(s-1)) >> s with a
    // 64-bit sum, drop = 12 - s below 12 bits of shift and 0 above.
    int16_t d = static_cast<int16_t>(0x8EDE);
    auto reference = [&](std::vector<int32_t> v, int s) {
        for (auto& x : v) {
            d = static_cast<int16_t>(d < 0 ? ((2 * d) ^ 45) : 2 * d);
            const int drop = s < 12 ? 12 - s : 0;
            x = static_cast<int32_t>((static_cast<int64_t>(x) + (d >> drop) + (1 << (s - 1))) >> s);
        }
        return v;
    };
    tessalune::ResetDither();
    std::mt19937 rng(9);
    std::uniform_int_distribution<int32_t> u(-(1 << 28), 1 << 28);
    std::uniform_int_distribution<int32_t> full(INT32_MIN, INT32_MAX);
    for (int n : {1, 3, 4, 7, 512, 9, 2, 256, 5, 600}) {
        for (int s : {4, 5, 1, 12, 16, 17, 30}) {
            std::vector<int32_t> v(n);
            for (auto& x : v) x = s > 5 || n % 2 ? full(rng) : u(rng);
            if (n > 4) v[0] = INT32_MIN, v[1] = INT32_MAX, v[2] = -1;
            const std::vector<int32_t> want = reference(v, s);
            tessalune::DitheredShift(v.data(), n, s);
            ASSERT_EQ(v, want) << n << " " << s;
        }
    }
}

TEST(WindHissNR, BlocksThatAreNotWholeHopsStayInBounds) {
    // The chain always hands over whole hops; other callers get their block processed in pieces,
    // a short last piece padded with silence for the transform.
    Tessalune_WindHissNR s;
    s.Init(48000, 1);
    const Frames in = Noise(3 * 300, 1 << 20, 5, false);
    Frames out(in.size());
    for (size_t at = 0; at < in.size(); at += 300) s.Exe(Data(out) + at, Data(in) + at, 300);
    for (int n = 0; n < kHop; ++n) ASSERT_EQ(out[n][0], 0);
}

// The window and the overlap-add against their formulas, with full-scale samples and window
// words, on a whole hop and on one whose length is not a multiple of the vector width.
TEST(WindHissNR, WindowAndOverlapAddFollowTheirFormulas) {
    std::mt19937 rng(21);
    std::uniform_int_distribution<int32_t> sample(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<int> word(INT16_MIN, INT16_MAX);
    for (int hop : {256, 7}) {
        std::vector<int16_t> window(hop);
        for (auto& w : window) w = static_cast<int16_t>(word(rng));
        Frames in(hop);
        std::vector<int32_t> lastL(hop), lastR(hop);
        for (int k = 0; k < hop; ++k) in[k] = {sample(rng), sample(rng)}, lastL[k] = sample(rng), lastR[k] = sample(rng);
        std::vector<int32_t> curL(hop), curR(hop), nextL(hop), nextR(hop);
        int32_t* const cur[2] = {curL.data(), curR.data()};
        int32_t* const next[2] = {nextL.data(), nextR.data()};
        tessalune::WindowHop(Data(in), window.data(), hop, cur, next);
        Frames out(hop);
        const int32_t* const first[2] = {curL.data(), curR.data()};
        const int32_t* const last[2] = {lastL.data(), lastR.data()};
        tessalune::OverlapAddHop(Data(out), window.data(), hop, first, last);
        for (int k = 0; k < hop; ++k) {
            for (int c = 0; c < 2; ++c) {
                const int64_t x = in[k][c];
                ASSERT_EQ(cur[c][k], static_cast<int32_t>((x * window[hop - 1 - k] + (1 << 14)) >> 15)) << hop << " " << k;
                ASSERT_EQ(next[c][k], static_cast<int32_t>((x * window[k] + (1 << 14)) >> 15)) << hop << " " << k;
                const int64_t sum = int64_t{window[k]} * cur[c][k] + int64_t{window[hop - 1 - k]} * last[c][k] + 16384;
                ASSERT_EQ(out[k][c], static_cast<int32_t>(sum >> 15)) << hop << " " << k;
            }
        }
    }
}
