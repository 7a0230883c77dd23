// The recording object as a capture host drives it: formats, tuning, modes and locations,
// framing and the latency of the whole chain.
#include "chain/Tessalune.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/tuning_fixture.h"
#include "wrapper/dither.h"

using tessalune::test::TuningArray;
using tessalune::test::TuningOptions;

namespace {

constexpr int kFrame = 256;

struct Deleter {
    void operator()(Tessalune_Interface* p) const { Tessalune_Factory::Destroy(p); }
};
using Object = std::unique_ptr<Tessalune_Interface, Deleter>;

Object Make(int rate, int outFormat, int inFormat, int channels, int mode, int location,
            const TuningOptions& tuning = {}) {
    Object t(Tessalune_Factory::Create());
    t->Init(rate, outFormat, inFormat, channels);
    std::vector<int> a = TuningArray(tuning);
    EXPECT_EQ(t->SetMicCal(a.data(), static_cast<int>(a.size())), static_cast<int>(a.size()));
    t->SetRecMode(mode);
    t->SetMicLoc(location);
    return t;
}

// Interleaved 24-bit frames through the object in calls of `block` frames.
std::vector<int32_t> Process(Tessalune_Interface& t, const std::vector<int32_t>& in, int channels,
                             int block = kFrame) {
    std::vector<int32_t> out(in.size());
    const int frames = static_cast<int>(in.size()) / channels;
    for (int at = 0; at < frames; at += block) {
        const int n = std::min(block, frames - at);
        EXPECT_EQ(t.Exe(&out[at * channels], &in[at * channels], n), n);
    }
    return out;
}

std::vector<int32_t> Noise(int samples, int amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amplitude, amplitude);
    std::vector<int32_t> v(samples);
    for (auto& x : v) x = d(rng);
    return v;
}

int PeakFrame(const std::vector<int32_t>& stereo) {
    int best = 0;
    for (size_t i = 0; i < stereo.size(); ++i) {
        if (std::abs(stereo[i]) > std::abs(stereo[best])) best = static_cast<int>(i);
    }
    return best / 2;
}

// A sample of the host's output format as a fraction of full scale.
double FullScaleValue(const uint8_t* p, int format) {
    if (format == 16) {
        int16_t s;
        std::memcpy(&s, p, 2);
        return s / 32768.0;
    }
    if (format == 33) {
        float s;
        std::memcpy(&s, p, 4);
        return s;
    }
    int32_t s;
    std::memcpy(&s, p, 4);
    return s / (format == 24 ? 8388608.0 : 2147483648.0);
}

struct ToneMeasure {
    double amplitude;  // of the component at the tone's frequency
    double toneShare;  // its share of the signal's power
};

ToneMeasure MeasureTone(const std::vector<double>& x, double hz, int rate) {
    double re = 0, im = 0, power = 0;
    for (size_t n = 0; n < x.size(); ++n) {
        const double w = 2 * M_PI * hz * static_cast<double>(n) / rate;
        re += x[n] * std::cos(w);
        im += x[n] * std::sin(w);
        power += x[n] * x[n];
    }
    const double count = static_cast<double>(x.size());
    const double amplitude = 2 * std::sqrt(re * re + im * im) / count;
    const double meanPower = power / count;
    return {amplitude, meanPower > 0 ? (amplitude * amplitude / 2) / meanPower : 0};
}

}  // namespace

TEST(Tessalune, ImpulseLeavesAtTheChainLatency) {
    enum Setter { kNone, kWindAndHissOff, kDrcOff, kCalibrationFir };
    struct Case {
        int rate;
        int mode;
        Setter setter;
        int latency;
    };
    // 48 kHz with every stage: framing 256, wind and hiss 256, PreDRC look-ahead 48, two DRC
    // look-aheads of 240. Mode 0 runs nothing. At 16 kHz the wind and hiss stage stays out.
    const Case cases[] = {
        {48000, 1, kNone, 1040},
        {48000, 0, kNone, 256},
        {16000, 1, kNone, 256 + 16 + 160},
        {44100, 1, kNone, 256 + 256 + 44 + 221 + 221},
        {48000, 1, kWindAndHissOff, 1040 - 256},
        {48000, 1, kDrcOff, 1040 - 480},
        // The calibration FIR (64 taps) centres its output 32 frames back: the 1072 frames
        // behind getDelay's figure with q = 1.
        {48000, 1, kCalibrationFir, 1072},
    };
    for (const Case& c : cases) {
        TuningOptions tuning;
        tuning.firEnabled = c.setter == kCalibrationFir;
        Object t = Make(c.rate, 24, 24, 2, c.mode, 0, tuning);
        if (c.setter == kWindAndHissOff) t->SetNS(0, 0, 0);
        if (c.setter == kDrcOff) t->SetDRC(0);
        constexpr int kAt = 4096;  // after the wind and hiss stage's fade-in
        std::vector<int32_t> in(2 * 24 * kFrame, 0);
        in[2 * kAt] = in[2 * kAt + 1] = 1 << 22;
        EXPECT_EQ(PeakFrame(Process(*t, in, 2)), kAt + c.latency)
            << c.rate << " mode " << c.mode << " " << c.setter;
    }
}

// A device-like tuning: the calibration FIR and the tuned equaliser on (a +3 dB peak at 3 kHz
// in the 48 kHz set), and both microphones trimmed by +3 dB in front of the input limiter, as a
// calibration run sets them for a microphone a little less sensitive than nominal.
constexpr int kTrimDb = 3;
constexpr int kEqPeakDb = 3;
// The most the DRC adds to a quiet passage: its compressor curve lifts -60 dB by 8 dB and the
// make-up for a quiet long-term level adds 19 dB.
constexpr int kDrcMaxGainDb = 8 + 19;

TuningOptions DeviceTuning() {
    TuningOptions o;
    o.firEnabled = true;
    o.tunedBiquads = true;
    o.tunedCoefs = tessalune::test::kPeak3k;
    for (int i = 0; i < 2; ++i) o.gainsDb[i] = kTrimDb;  // gains 1 (mode 1), location 0
    return o;
}

// Speech-like capture in 16-bit: a voiced source at 120-180 Hz with harmonics up to 4 kHz shaped
// by two moving formants, three syllables a second and half a second of pause in every 2.5 s,
// scaled so that its active passages have the given RMS level; peaks above -4 dBFS are rounded
// off as a capture path's analogue stage does, so that the input itself never reaches full scale.
std::vector<int16_t> SpeechLike(int rate, double seconds, double levelDbfs) {
    const int frames = static_cast<int>(rate * seconds);
    std::vector<double> x(frames);
    double phase = 0;
    for (int n = 0; n < frames; ++n) {
        const double t = double(n) / rate;
        const double f0 = 150 + 30 * std::sin(2 * M_PI * 0.7 * t);
        phase += 2 * M_PI * f0 / rate;
        const double f1 = 600 + 250 * std::sin(2 * M_PI * 3.1 * t);
        const double f2 = 1700 + 500 * std::sin(2 * M_PI * 2.3 * t);
        double v = 0;
        for (int k = 1; k * f0 < std::min(4000.0, 0.45 * rate); ++k) {
            const double f = k * f0;
            const double formants = 1 / (1 + std::pow((f - f1) / 150, 2)) + 0.5 / (1 + std::pow((f - f2) / 250, 2));
            v += (formants + 0.05) / k * std::sin(k * phase + 0.7 * k * k);
        }
        const double syllable = std::sqrt(std::max(0.0, std::sin(2 * M_PI * 3 * t)));
        x[n] = std::fmod(t, 2.5) > 2.0 ? 0.0 : v * syllable;
    }
    double power = 0;
    int active = 0;
    for (double v : x) {
        if (v != 0) power += v * v, ++active;
    }
    const double scale = std::pow(10.0, levelDbfs / 20) / std::sqrt(power / active);
    constexpr double kKnee = 0.5, kTop = 0.63;  // -6 and -4 dBFS
    std::vector<int16_t> out(2 * frames);
    for (int n = 0; n < frames; ++n) {
        double a = std::fabs(x[n] * scale);
        if (a > kKnee) a = kKnee + (kTop - kKnee) * std::tanh((a - kKnee) / (kTop - kKnee));
        const auto s = static_cast<int16_t>(std::lround(std::copysign(a, x[n]) * 32768));
        out[2 * n] = s;
        out[2 * n + 1] = static_cast<int16_t>(s * 9 / 10);  // the second microphone a little quieter
    }
    return out;
}

double ActiveRmsDb(const std::vector<int16_t>& v, size_t begin) {
    double power = 0;
    size_t count = 0;
    for (size_t i = begin; i < v.size(); i += 2) {
        if (v[i] != 0) power += double(v[i]) * v[i], ++count;
    }
    return 10 * std::log10(power / std::max<size_t>(count, 1) / (32768.0 * 32768.0));
}

TEST(Tessalune, SpeechWithTheDrcNeverReachesFullScale) {
    for (int rate : {48000, 16000}) {
        for (double level : {-36.0, -16.0, -6.0}) {
            const std::string where = std::to_string(rate) + " Hz " + std::to_string(int(level)) + " dBFS";
            Object t = Make(rate, 16, 16, 2, 1, 0, DeviceTuning());
            const std::vector<int16_t> in = SpeechLike(rate, 10, level);
            std::vector<int16_t> out(in.size());
            for (size_t at = 0; at < in.size(); at += 2 * kFrame) {
                const int n = static_cast<int>(std::min<size_t>(kFrame, (in.size() - at) / 2));
                t->Exe(&out[at], &in[at], n);
            }
            int inPeak = 0, outPeak = 0;
            for (int16_t s : in) inPeak = std::max(inPeak, std::abs(int{s}));
            ASSERT_LT(inPeak, 32767) << where;
            // The limiter's ceiling is -1 dBFS (29205 in 16 bits); a sample pushed past full scale
            // would sit on the clamp, and one that wrapped would jump by about the whole range
            // against its neighbours, more than speech below 4 kHz can move in one sample.
            size_t jumps = 0;
            for (size_t i = 0; i < out.size(); ++i) {
                outPeak = std::max(outPeak, std::abs(int{out[i]}));
                if (i >= 2 && std::abs(out[i] - out[i - 2]) > 49152) ++jumps;
            }
            EXPECT_LE(outPeak, 29205) << where;
            EXPECT_EQ(jumps, 0u) << where;
            // After the first 2.5 s, when the long-term level has settled: at most the tuning's
            // gains above the input, and never so far below it that the speech is lost.
            const double gain = ActiveRmsDb(out, 2 * rate * 5 / 2) - ActiveRmsDb(in, 2 * rate * 5 / 2);
            EXPECT_LE(gain, kTrimDb + kEqPeakDb + kDrcMaxGainDb) << where;
            EXPECT_GE(gain, -12.0) << where;
        }
    }
}

TEST(Tessalune, StagesOffDelayTheInputByOneFrameExactly) {
    TuningOptions allOff;
    allOff.switches = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    Object off = Make(48000, 24, 24, 2, 1, 0, allOff);
    Object mode0 = Make(48000, 24, 24, 2, 0, 0);
    const std::vector<int32_t> in = Noise(2 * 10 * 1000, 1 << 22, 1);
    for (Tessalune_Interface* t : {off.get(), mode0.get()}) {
        // Calls of 1000 frames complete three or four chain frames each.
        const std::vector<int32_t> out = Process(*t, in, 2, 1000);
        for (int i = 0; i < 2 * kFrame; ++i) ASSERT_EQ(out[i], 0);
        ASSERT_TRUE(std::equal(out.begin() + 2 * kFrame, out.end(), in.begin()));
    }
}

TEST(Tessalune, LocationTwoCopiesTheLeftChannel) {
    Object stereo = Make(48000, 24, 24, 2, 0, 2);
    const std::vector<int32_t> in = Noise(2 * 4 * kFrame, 1 << 20, 2);
    const std::vector<int32_t> out = Process(*stereo, in, 2);
    for (int n = kFrame; n < 4 * kFrame; ++n) {
        ASSERT_EQ(out[2 * n], in[2 * (n - kFrame)]);
        ASSERT_EQ(out[2 * n + 1], in[2 * (n - kFrame)]);
    }
}

TEST(Tessalune, MonoHostsGetOneChannelBack) {
    for (int location : {0, 2}) {
        Object mono = Make(48000, 24, 24, 1, 0, location);
        const std::vector<int32_t> in = Noise(4 * kFrame, 1 << 20, 3);
        const std::vector<int32_t> out = Process(*mono, in, 1);
        ASSERT_TRUE(std::equal(out.begin() + kFrame, out.end(), in.begin())) << location;
    }
}

TEST(Tessalune, ConvertsEachSampleFormat) {
    struct Case {
        int inFormat, outFormat;
        std::vector<uint8_t> in;   // one sample of the input format
        std::vector<uint8_t> out;  // the sample that comes back
    };
    auto bytes = [](auto v) {
        std::vector<uint8_t> b(sizeof v);
        std::memcpy(b.data(), &v, sizeof v);
        return b;
    };
    const Case cases[] = {
        {16, 16, bytes(int16_t{-12345}), bytes(int16_t{-12345})},
        {16, 24, bytes(int16_t{-12345}), bytes(int32_t{-12345 * 256})},
        {24, 16, bytes(int32_t{0x123480}), bytes(int16_t{0x1235})},     // rounded
        {24, 16, bytes(int32_t{8388607}), bytes(int16_t{32767})},       // clamped
        {24, 24, bytes(int32_t{0x7FFFFFFF}), bytes(int32_t{8388607})},  // wider than 24 bits
        {32, 24, bytes(int32_t{0x12345678}), bytes(int32_t{0x123456})},
        {32, 24, bytes(int32_t{0x7FFFFFFF}), bytes(int32_t{8388607})},
        {24, 32, bytes(int32_t{-5}), bytes(int32_t{-5 * 256})},
        {33, 24, bytes(0.5f), bytes(int32_t{4194304})},
        {33, 24, bytes(-2.0f), bytes(int32_t{-8388608})},
        {33, 24, bytes(std::nanf("")), bytes(int32_t{0})},
        {24, 33, bytes(int32_t{-4194304}), bytes(-0.5f)},
        {99, 16, bytes(int16_t{77}), bytes(int16_t{77})},  // unknown codes are taken as 16-bit
    };
    for (const Case& c : cases) {
        Object t = Make(48000, c.outFormat, c.inFormat, 2, 0, 0);
        const size_t inSize = c.in.size(), outSize = c.out.size();
        std::vector<uint8_t> in(2 * kFrame * inSize), out(2 * kFrame * outSize);
        for (int i = 0; i < 2 * kFrame; ++i) std::memcpy(&in[i * inSize], c.in.data(), inSize);
        t->Exe(out.data(), in.data(), kFrame);  // the first frame comes back as silence
        t->Exe(out.data(), in.data(), kFrame);
        for (int i = 0; i < 2 * kFrame; ++i) {
            ASSERT_EQ(0, std::memcmp(&out[i * outSize], c.out.data(), outSize))
                << c.inFormat << "->" << c.outFormat;
        }
    }
}

TEST(Tessalune, CaptureRoadAtEveryRateFormatAndWidth) {
    const int rates[] = {48000, 44100, 32000, 16000, 8000};
    const int formats[][2] = {{16, 16}, {24, 24}, {32, 32}, {33, 33}, {16, 33}, {33, 24}};
    for (int rate : rates) {
        for (const auto& f : formats) {
            for (int channels : {1, 2}) {
                Object t = Make(rate, f[0], f[1], channels, 1, 0);
                t->SetNS(1, 1, 0);
                t->SetAudioZoom(1, 0.5f, 0.0f);
                const int bytes = f[1] == 16 ? 2 : 4;
                std::vector<uint8_t> in(static_cast<size_t>(8 * kFrame) * channels * bytes);
                // A 1 kHz tone at -12 dBFS in the host's own format.
                for (size_t i = 0; i < in.size() / bytes; ++i) {
                    const double v = 0.25 * std::sin(2 * M_PI * 1000.0 * (i / channels) / rate);
                    if (f[1] == 16) {
                        const int16_t s = static_cast<int16_t>(v * 32767);
                        std::memcpy(&in[i * 2], &s, 2);
                    } else if (f[1] == 33) {
                        const float s = static_cast<float>(v);
                        std::memcpy(&in[i * 4], &s, 4);
                    } else {
                        const int32_t s = static_cast<int32_t>(v * (f[1] == 24 ? 8388607.0 : 2147483647.0));
                        std::memcpy(&in[i * 4], &s, 4);
                    }
                }
                const int outBytes = f[0] == 16 ? 2 : 4;
                std::vector<uint8_t> out(static_cast<size_t>(8 * kFrame) * channels * outBytes, 0xAB);
                ASSERT_EQ(t->Exe(out.data(), in.data(), 8 * kFrame), 8 * kFrame);
                // Once the chain's delay has passed, the first channel carries the tone: nearly
                // all of its power at 1 kHz, at a level within the tuning's reach of the input's.
                std::vector<double> first;
                for (size_t i = out.size() / 2; i + outBytes <= out.size(); i += outBytes * channels) {
                    first.push_back(FullScaleValue(&out[i], f[0]));
                }
                const ToneMeasure m = MeasureTone(first, 1000.0, rate);
                const std::string where = std::to_string(rate) + " " + std::to_string(f[0]) + "/" +
                                          std::to_string(f[1]) + " x" + std::to_string(channels);
                EXPECT_GT(m.toneShare, 0.9) << where;
                EXPECT_GT(m.amplitude, 0.25 / 8) << where;  // within 18 dB below the input
                EXPECT_LT(m.amplitude, 0.25 * 4) << where;  // and 12 dB above it
            }
        }
    }
}

TEST(Tessalune, ModeEightIsModeOne) {
    Object one = Make(48000, 24, 24, 2, 1, 0);
    Object eight = Make(48000, 24, 24, 2, 8, 0);
    const std::vector<int32_t> in = Noise(2 * 16 * kFrame, 1 << 21, 4);
    // The dither generator is shared by the library: each run starts it afresh.
    tessalune::ResetDither();
    const std::vector<int32_t> outOne = Process(*one, in, 2);
    tessalune::ResetDither();
    EXPECT_EQ(outOne, Process(*eight, in, 2));
}

TEST(Tessalune, MicLevelScalesTheCapture) {
    Object t = Make(48000, 24, 24, 2, 0, 0);
    t->SetMicLevel(0, -88888);
    EXPECT_EQ(t->GetMicLevel(0), 0);
    t->SetMicLevel(0, 6);
    EXPECT_EQ(t->GetMicLevel(0), 6);
    const std::vector<int32_t> in(2 * 16 * kFrame, 100000);
    const std::vector<int32_t> out = Process(*t, in, 2);
    // After the 2048-frame ramp the level is up by 6 dB (x 1.995).
    EXPECT_NEAR(out.back(), 199526, 20);
}

TEST(Tessalune, SetMicCalReadsNothingPastTheArray) {
    const std::vector<int> full = TuningArray();
    TuningOptions withTuned;
    withTuned.tunedBiquads = true;
    const std::vector<int> tuned = TuningArray(withTuned);
    struct Case {
        const std::vector<int>* array;
        int count;
        int expected;
    };
    const Case cases[] = {
        {&full, static_cast<int>(full.size()), 1796 + 1 + 48 + 9},
        {&tuned, static_cast<int>(tuned.size()), 2042 + 1 + 48 + 9},
        {&full, 1796, 1796},           // marker at count: stops after the microphone type
        {&full, 1796 + 1 + 10, 1807},  // gains cut short
        {&full, 1796 + 1 + 48 + 4, 1849},
        {&full, 100, 100},    // the calibration section does not fit
        {&full, 1795, 1795},  // room for calibration and hiss, none for the type
    };
    for (const Case& c : cases) {
        Object t(Tessalune_Factory::Create());
        t->Init(48000, 16, 16, 2);
        // A copy of exactly count values, so that ASan catches any read beyond it.
        std::vector<int> copy(c.array->begin(), c.array->begin() + c.count);
        EXPECT_EQ(t->SetMicCal(copy.data(), c.count), c.expected) << c.count;
    }
    Object t(Tessalune_Factory::Create());
    EXPECT_EQ(t->SetMicCal(nullptr, 10), 0);
}

TEST(Tessalune, SwitchesAndGainsComeFromTheTuningArray) {
    TuningOptions o;
    o.switches = {0, 1, 0, 1, 0, 1, 0, 1, 7};
    Object t(Tessalune_Factory::Create());
    auto* object = static_cast<Tessalune*>(t.get());
    std::vector<int> a = TuningArray(o);
    t->SetMicCal(a.data(), static_cast<int>(a.size()));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(object->Switch(i), o.switches[i]);
}

// Both delay figures against the delay an impulse measures with every stage on, with and
// without the calibration FIR that the host's first two arguments ask the figures to count.
// Below 44.1 kHz the wind and hiss stage does not run, and the look-aheads are shorter.
TEST(Tessalune, ReportedDelayIsTheMeasuredDelay) {
    for (int rate : {48000, 44100, 32000, 16000, 8000}) {
        for (bool fir : {false, true}) {
            TuningOptions tuning;
            tuning.firEnabled = fir;
            Object t = Make(rate, 24, 24, 2, 1, 0, tuning);
            const int at = 16 * kFrame;  // after the wind and hiss stage's fade-in
            std::vector<int32_t> in(2 * 24 * kFrame, 0);
            in[2 * at] = in[2 * at + 1] = 1 << 22;
            const int measured = PeakFrame(Process(*t, in, 2)) - at;
            const int ms = static_cast<int>(measured * 1000.0 / rate);
            const short q = fir ? 1 : 0;
            const std::string where = std::to_string(rate) + (fir ? " with FIR" : "");
            // The calibration (and its FIR's 32 frames) does not run at 8 kHz.
            EXPECT_EQ(Tessalune_ChainDelayFrames(rate) + (fir && rate != 8000 ? 32 : 0), measured) << where;
            EXPECT_EQ(Tessalune_Factory::getDelay(q, 0, rate, 0, 0), ms) << where;
            EXPECT_EQ(t->GetDelay(0, q, rate, 0, 0), ms) << where;
            // a5 cancels the FIR's frames; a4 adds a host block of 512 frames to GetDelay only.
            EXPECT_EQ(Tessalune_Factory::getDelay(1, 1, rate, 1, 1), Tessalune_Factory::getDelay(0, 0, rate, 0, 0));
            EXPECT_EQ(t->GetDelay(0, 0, rate, 1, 0),
                      static_cast<int>((Tessalune_ChainDelayFrames(rate) + 512) * 1000.0 / rate))
                << where;
        }
    }
    EXPECT_EQ(Tessalune_Factory::getDelay(1, 0, 0, 0, 0), 0);  // no rate, no duration
    Object t(Tessalune_Factory::Create());
    EXPECT_EQ(t->GetDelay(0, 0, 0, 0, 0), 0);
}

TEST(Tessalune, FixedAnswers) {
    Object t(Tessalune_Factory::Create());
    EXPECT_STREQ(t->Get_Version_Tessalune(), "Tessalune ver. 07010. 32bit (2023.02.01).\n");
    EXPECT_EQ(t->SetRecordingParams(nullptr), 1234);
    EXPECT_EQ(t->GetRecordingParams(nullptr), 1234);
    EXPECT_EQ(t->Exe(nullptr, nullptr, 10), 0);
}

namespace {

// Fingerprints of the whole chain's output, taken when the DRC's limiter was made to hold its
// ceiling: any change of a single sample anywhere in the chain changes them. Inputs come from a fixed
// generator, so they do not depend on the standard library.
struct GoldenCase {
    const char* name;
    int rate;
    int mode;
    int location;
    bool wind;
    bool tunedBiquads;
    bool fir;
    uint64_t hash;
};

std::vector<int32_t> Capture(int frames, bool wind, uint32_t seed) {
    std::vector<int32_t> v(2 * frames);
    uint32_t s = seed;
    const auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return static_cast<int32_t>(s >> 8) - (1 << 23);  // uniform over 24 bits
    };
    int32_t lo[2] = {0, 0};
    for (size_t i = 0; i < v.size(); ++i) {
        lo[i & 1] += (next() / 64 - lo[i & 1]) / 64;  // slow rumble, independent per microphone
        const int64_t x = next() / 64 + (wind ? int64_t{lo[i & 1]} * 96 : 0);
        v[i] = static_cast<int32_t>(std::clamp<int64_t>(x, -(1 << 23), (1 << 23) - 1));
    }
    return v;
}

uint64_t Fnv1a(const std::vector<int32_t>& v) {
    uint64_t h = 1469598103934665603ull;
    for (int32_t x : v) {
        for (int b = 0; b < 4; ++b) h = (h ^ ((static_cast<uint32_t>(x) >> (8 * b)) & 0xFF)) * 1099511628211ull;
    }
    return h;
}

}  // namespace

TEST(Tessalune, WholeChainOutputIsBitExact) {
    const GoldenCase cases[] = {
        {"calm", 48000, 1, 0, false, false, false, 5802299123424053899ull},
        {"wind", 48000, 1, 0, true, false, false, 5062414359805703455ull},
        {"tuned and FIR", 48000, 1, 0, true, true, true, 11905087368998184843ull},
        {"44.1 kHz mode 6", 44100, 6, 0, true, true, false, 2958200480856355771ull},
        {"location 7", 48000, 1, 7, true, false, false, 339635545027130443ull},
        {"16 kHz", 16000, 1, 0, true, true, true, 6926982131909262983ull},
    };
    for (const GoldenCase& c : cases) {
        TuningOptions tuning;
        tuning.tunedBiquads = c.tunedBiquads;
        tuning.firEnabled = c.fir;
        tuning.tunedCoefs = tessalune::test::kPeak3k;
        tessalune::ResetDither();
        Object t = Make(c.rate, 24, 24, 2, c.mode, c.location, tuning);
        const std::vector<int32_t> out = Process(*t, Capture(c.rate * 3, c.wind, 17), 2, 240);
        EXPECT_EQ(Fnv1a(out), c.hash) << c.name;
        if (c.rate == 48000) {
            EXPECT_EQ(t->GetWindStatus() != 0, c.wind) << c.name;
        }
    }
}

