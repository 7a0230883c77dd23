// Wind detectors of the wind and hiss stage on synthetic captures.
#include "wrapper/wind_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "wrapper/wind_cascade.h"
#include "wrapper/wind_detector_coefs.h"

using tessalune::WindDetector;
using tessalune::WindDetectorGeometry;

namespace {

constexpr int kHop = 256;
constexpr double kPi = 3.14159265358979323846;

// Low-frequency noise with slow gusts: what wind does to one microphone port.
std::vector<int32_t> Wind(std::mt19937& rng, int hops) {
    std::normal_distribution<double> n(0.0, 1.0);
    std::vector<int32_t> x(hops * kHop);
    double a = 0, b = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        a += 0.01 * (n(rng) - a);
        b += 0.01 * (a - b);
        // Swings between 0.2 and 1.0, one cycle in about 144 hops. It depends on the sample index
        // alone, so two captures swell together and only their noise differs.
        const double gust = 0.6 + 0.4 * std::sin(2 * kPi * 1.3 * i / 48000.0);
        x[i] = static_cast<int32_t>(std::clamp(b * gust * 4.0e7, -8388608.0, 8388607.0));
    }
    return x;
}

// A steady voiced sound: harmonics of 200 Hz.
std::vector<int32_t> Voice(int hops) {
    std::vector<int32_t> x(hops * kHop);
    for (size_t i = 0; i < x.size(); ++i) {
        double v = 0;
        for (int h = 1; h <= 8; ++h) v += std::sin(2 * kPi * 200.0 * h * i / 48000.0) / h;
        x[i] = static_cast<int32_t>(v * 1.0e6);
    }
    return x;
}

std::vector<int32_t> Interleave(const std::vector<int32_t>& l, const std::vector<int32_t>& r) {
    std::vector<int32_t> s(2 * l.size());
    for (size_t i = 0; i < l.size(); ++i) {
        s[2 * i] = l[i];
        s[2 * i + 1] = r[i];
    }
    return s;
}

// Runs a detector over a stereo capture; returns the wind value of every hop.
std::vector<int> RunDetector(WindDetector& d, const std::vector<int32_t>& stereo, int monoChannel) {
    std::vector<int> values;
    // Counts samples, not frames: a hop of 256 frames is 512 interleaved words. An incomplete hop
    // at the end is dropped.
    for (size_t at = 0; at + 2 * kHop <= stereo.size(); at += 2 * kHop) {
        const auto* frames = reinterpret_cast<const int32_t(*)[2]>(&stereo[at]);
        values.push_back(monoChannel < 0 ? d.ExeStereo(frames, kHop) : d.ExeMono(frames, kHop, monoChannel));
    }
    return values;
}

}  // namespace

TEST(WindDetectorGeometry, FollowsRateAndFrameLength) {
    // One object is initialised three times, so the later checks also require Init to replace the
    // earlier values (factor goes 6, 3, 1).
    WindDetectorGeometry g;
    g.Init(8, 512);
    EXPECT_EQ(g.factor, 6);
    EXPECT_EQ(g.corrLength, 68);
    EXPECT_EQ(g.threshold, 428);
    g.Init(3, 256);
    EXPECT_EQ(g.factor, 3);
    EXPECT_EQ(g.corrLength, 68);
    g.Init(0, 128);
    EXPECT_EQ(g.factor, 1);
    EXPECT_EQ(g.corrLength, 112);
}

TEST(WindDetectorStereo, IdenticalChannelsNeverShowWind) {
    std::mt19937 rng(11);
    const auto w = Wind(rng, 600);
    WindDetector d;
    d.Init(8, 512);
    for (int v : RunDetector(d, Interleave(w, w), -1)) ASSERT_EQ(v, 0);
    // A positive correlation shows that the detector did measure a signal, so the zeros above do
    // not come from silence.
    EXPECT_GT(d.CrossCorr(), 0);
}

TEST(WindDetectorStereo, UnrelatedLowBandNoiseIsWind) {
    std::mt19937 rng(12);
    // Both captures come from one generator in turn, which makes them unrelated.
    const auto l = Wind(rng, 600), r = Wind(rng, 600);
    WindDetector d;
    d.Init(8, 512);
    const auto values = RunDetector(d, Interleave(l, r), -1);
    int windy = 0;
    // The first 300 hops, 1.6 s, are left for settling. Of the other 300, more than 250 must
    // report wind, which leaves room for dips in the gusts.
    for (size_t i = 300; i < values.size(); ++i) windy += values[i] > 0;
    EXPECT_GT(windy, 250);
}

TEST(WindDetectorMono, NetworkTellsWindFromVoice) {
    std::mt19937 rng(13);
    const auto w = Wind(rng, 800);
    const auto v = Voice(800);
    const std::vector<int32_t> silent(w.size(), 0);
    for (int channel : {0, 1}) {
        // Fresh detectors for each channel, so no state carries over from the previous one.
        WindDetector windy, voiced;
        windy.Init(8, 512);
        voiced.Init(8, 512);
        // The signal sits only in the channel under test. A detector reading the other one would
        // get silence and could not end on 1.
        const auto wv = RunDetector(windy, channel ? Interleave(silent, w) : Interleave(w, silent), channel);
        const auto vv = RunDetector(voiced, channel ? Interleave(silent, v) : Interleave(v, silent), channel);
        EXPECT_EQ(wv.back(), 1) << channel;
        for (int x : vv) ASSERT_EQ(x, 0) << channel;
        // Wind needs 70 hops of a high score before it is reported.
        for (int i = 0; i < 70; ++i) ASSERT_EQ(wv[i], 0);
    }
}

namespace {

// Two microphones of a low tone plus rumble at the given peak, the right one a little apart.
std::vector<std::array<int32_t, 2>> LowBand(double peak, unsigned seed, int frames) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<std::array<int32_t, 2>> x(frames);
    double r[2] = {0, 0};
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            r[c] += 0.02 * (u(rng) - r[c]);
            const double v = 0.6 * std::sin(2 * kPi * (70.0 + 13 * c) * i / 48000) + 8 * r[c] + 0.05 * u(rng);
            // Clamping before the cast keeps the conversion defined. At a peak of 2^23 the bound
            // is about 7.3e7, so only the full 32-bit case can clip.
            x[i][c] = static_cast<int32_t>(std::clamp(peak * v, -2147483648.0, 2147483647.0));
        }
    }
    return x;
}

}  // namespace

// The stereo cascade runs both channels in lanes while its states fit 32 bits and in the
// 64-bit form otherwise; either way every output and state equals the one-channel form's.
TEST(WindDetectorCascade, BothChannelsMatchTheSixtyFourBitForm) {
    struct Case {
        const char* name;
        double peak;
        int rateIndex;
    };
    const Case cases[] = {
        {"program level, 48 kHz", 1 << 21, 8},
        {"full-scale 24-bit, 48 kHz", 1 << 23, 8},
        {"full 32-bit words, 44.1 kHz", 2147483647.0, 7},
        {"program level, 16 kHz", 1 << 21, 3},
    };
    for (const Case& c : cases) {
        // The rate index selects only the coefficients; LowBand computes its tones for 48 kHz in
        // every case.
        const auto& coefs = tessalune::kWindStereoCoefs[c.rateIndex];
        const std::array<tessalune::Q14Coefs, 4> k = {coefs[0], coefs[1], coefs[2], coefs[3]};
        const auto in = LowBand(c.peak, 3, 48 * kHop);
        // Both forms start from zeroed states and carry them through all 48 hops, so a single
        // wrong state word can also spoil later hops.
        std::array<tessalune::Cascade, 2> lanes{}, serial{};
        std::vector<std::array<int64_t, 2>> got(in.size()), want(in.size());
        for (size_t at = 0; at < in.size(); at += kHop) {
            const auto* src = reinterpret_cast<const int32_t(*)[2]>(in[at].data());
            tessalune::Cascades(lanes, k, src, reinterpret_cast<int64_t(*)[2]>(got[at].data()), kHop);
            for (int ch = 0; ch < 2; ++ch) {
                tessalune::CascadeSerial(serial[ch], k, src, ch, reinterpret_cast<int64_t(*)[2]>(want[at].data()), kHop);
            }
        }
        EXPECT_EQ(got, want) << c.name;
        // The final states are compared too, since a difference there might not have reached an
        // output yet.
        for (int ch = 0; ch < 2; ++ch) {
            for (int j = 0; j < 4; ++j) {
                EXPECT_EQ(lanes[ch][j].w1, serial[ch][j].w1) << c.name;
                EXPECT_EQ(lanes[ch][j].w2, serial[ch][j].w2) << c.name;
            }
        }
    }
}
