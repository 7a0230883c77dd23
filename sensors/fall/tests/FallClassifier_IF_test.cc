// The entry points: input checks, conversion, the fall flag's life and the event collection.

#include <gtest/gtest.h>
#include <platform/log_capture.h>

#include <cstring>
#include <string>
#include <vector>

#include "FC_Basic.h"
#include "FallClassifier_IF_state.h"
#include "fall_test_support.h"
#include "kestrin/FallClassifier_IF.h"

namespace {

using fall_test::Meta;

// Drives the public entry points through short scripts of steps and checks return codes, outputs
// and log lines. The classifier remembers a pending fall, the last window and a stored event
// between calls, so most cases are about which call sets, keeps or clears them. The later tests
// look at conversion, sampling gaps, null pointers and the log format. This constant marks an
// output that a refused call must not write.
constexpr uint32_t kUntouched = 777;

// kReject calls the same entry point as kFall but expects the call to be refused and its output
// left alone.
enum Op { kFall, kNoFall, kReject, kCollect, kRead };

struct Step {
    Op op;
    // The call's return value. For kFall and kNoFall it also decides the expected inactivity, 30
    // or 0.
    int32_t want;
    const char* log = nullptr;  // a line the step must write (after " v25020300, ")
    uint32_t config = 0;
    int32_t duration = 0;
    int32_t count = 600;
    int64_t tsOffset = 1000;  // event time after the fall window's first sample
    int32_t preab = 12345;
    int32_t code = 100;
    bool nullMeta = false;
    bool zeroWindow = false;  // the read-out's arrays must be all zero
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

// The fields not named here keep the defaults of Step, which describe a valid call.
Step fall() { return {kFall, 1}; }
Step noFall() { return {kNoFall, 0}; }
Step reject(const char* log, uint32_t config, int32_t duration, int32_t count) {
    Step s{kReject, 0, log};
    s.config = config, s.duration = duration, s.count = count;
    return s;
}
Step collect(int32_t want, const char* log = nullptr, int64_t tsOffset = 1000) {
    Step s{kCollect, want, log};
    s.tsOffset = tsOffset;
    return s;
}
Step read(int32_t want, const char* log = nullptr, bool zeroWindow = false) {
    Step s{kRead, want, log};
    s.zeroWindow = zeroWindow;
    return s;
}

// Holds one window with a fall and one without, found once for the suite. The classifier's own
// state outlives a test, hence the reset in SetUp().
class FallClassifierScenario : public testing::Test {
protected:
    static void SetUpTestSuite() {
        fallWindow_ = new synth::FallWindow(fall_test::recognisedWindow(true));
        stillWindow_ = new synth::FallWindow(fall_test::recognisedWindow(false));
    }
    static void TearDownTestSuite() {
        delete fallWindow_;
        delete stillWindow_;
    }

    // Starts from no pending fall and no stored event.
    void SetUp() override {
        uint32_t inactivity;
        // Only a completed recognition clears a pending fall; a rejected one would keep it.
        FallClassifier_Recognize(0, 0, stillWindow_->samples.data(), 600, &inactivity);
        // This call is refused, since the accepted code is 100, but even a refused collection
        // drops the stored event.
        FallClassifier_CollectBigData(0, nullptr);
    }

    void run(const Step& s) {
        platform::log::Capture capture;
        uint32_t inactivity = kUntouched;
        // Wide enough for the unsigned and the signed return types of the three entry points.
        int64_t got = 0;
        std::vector<uint8_t> out(kFallBigDataSize, 0xEE);
        // Everything but kNoFall uses the fall window, so a rejected step is turned down for its
        // arguments and not for its samples.
        const auto& samples = (s.op == kNoFall ? stillWindow_ : fallWindow_)->samples;
        switch (s.op) {
            case kFall:
            case kNoFall:
                got = FallClassifier_Recognize(s.config, s.duration, samples.data(), s.count, &inactivity);
                EXPECT_EQ(inactivity, s.want ? 30u : 0u);
                break;
            case kReject:
                got = FallClassifier_Recognize(s.config, s.duration, samples.data(), s.count, &inactivity);
                // Tells a refusal from a completed run without a fall: both return 0, but the
                // latter writes 0 here.
                EXPECT_EQ(inactivity, kUntouched);
                break;
            case kCollect: {
                Meta m;
                m.preab = s.preab;
                // Added in 64 bits so that an offset of -1 works, then narrowed to the record's
                // 32-bit time.
                m.ts = static_cast<uint32_t>(fallWindow_->samples[0].timeMs + s.tsOffset);
                // Kept in a local so the bytes are still alive when their pointer is passed.
                const auto bytes = m.bytes();
                got = FallClassifier_CollectBigData(s.code, s.nullMeta ? nullptr : bytes.data());
                break;
            }
            case kRead:
                got = FallClassifier_GetBigData(out.data());
                if (s.zeroWindow) {
                    // The sample arrays start at byte 44, after the event's own fields. The 0xEE
                    // fill proves that the zeros were written.
                    for (size_t i = 44; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << "byte " << i;
                }
                break;
        }
        EXPECT_EQ(got, s.want);
        if (s.log) {
            EXPECT_TRUE(capture.contains(std::string(" v25020300, ") + s.log)) << s.log;
        }
    }

    static synth::FallWindow* fallWindow_;
    static synth::FallWindow* stillWindow_;
};
synth::FallWindow* FallClassifierScenario::fallWindow_;
synth::FallWindow* FallClassifierScenario::stillWindow_;

TEST_F(FallClassifierScenario, EdgeCases) {
    // A wrong code or a missing record is refused without using up the pending fall, so a correct
    // collection can still follow. An event out of time range (1004) does use it up, and the next
    // collection gets 1003.
    Step wrongCode = collect(1001, "FBD - 1001 (99)");
    wrongCode.code = 99;
    Step noMeta = collect(1002, "FBD - 1002");
    noMeta.nullMeta = true;
    Step wideRange = collect(3005, "FBD - 3005 (-10000.000)");
    wideRange.preab = -100000000;

    // Each script lists its calls in order. The event may be up to 240000 ms after the window's
    // first sample, that value included; 240001 ms, or 1 ms before the first sample, gives 1004.
    // The mode is the low four bits of the config, so 0x19 is logged as mode 9.
    const Scenario scenarios[] = {
        {"count 300 is rejected but a pending event still reads out, with a zero window",
         {fall(), collect(0), reject("FC_recog - sensor size error (300)", 0, 0, 300),
          read(0, "FBD - 300, -, -, -, -, -, -, -, -\n", true)}},
        {"mode 9 is rejected", {reject("FC_recog - pre cond error (9, 0)", 0x19, 0, 600)}},
        {"duration outside 0..900",
         {reject("FC_recog - pre cond dur error (2, -1)", 2, -1, 600),
          reject("FC_recog - pre cond dur error (2, 901)", 2, 901, 600)}},
        {"count above 600", {reject("FC_recog - sensor size error (601)", 0, 0, 601)}},
        {"a second collection finds no fall and has cleared the first",
         {fall(), collect(0), collect(1003, "FBD - 1003"), read(2001, "FBD - 2001")}},
        {"event 240000 ms after the first sample is accepted", {fall(), collect(0, nullptr, 240000)}},
        {"event 240001 ms after", {fall(), collect(1004, nullptr, 240001)}},
        {"event before the first sample", {fall(), collect(1004, nullptr, -1)}},
        {"PREAB at -10000", {fall(), wideRange, read(2001)}},
        {"a read-out empties the record", {fall(), collect(0), read(0), read(2001, "FBD - 2001")}},
        // The rejected call zeroed the window (first time 0), so the event is now out of
        // range: 1004 rather than 1003 shows the fall is still pending.
        {"a rejected recognition keeps the pending fall",
         {fall(), reject(nullptr, 0x19, 0, 600), collect(1004), collect(1003)}},
        {"a completed recognition without a fall clears it", {fall(), noFall(), collect(1003)}},
        {"a wrong code leaves the fall pending", {fall(), wrongCode, collect(0)}},
        {"no event record", {fall(), noMeta, collect(0)}},
        {"nothing recognised", {collect(1003), read(2001)}},
    };
    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        // The framework calls SetUp() once per test, not per script. Without this call a fall or
        // event left by one script would reach the next.
        SetUp();
        for (size_t i = 0; i < sc.steps.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "step " << i);
            run(sc.steps[i]);
        }
    }
}

TEST_F(FallClassifierScenario, RejectedEventTimeIsLogged) {
    run(fall());
    const uint32_t t0 = fallWindow_->samples[0].timeMs;
    Meta m;
    m.ts = t0 - 1;
    platform::log::Capture capture;
    EXPECT_EQ(FallClassifier_CollectBigData(100, m.bytes().data()), 1004);
    char want[128];
    // The third number is the event time minus the first sample's time in unsigned arithmetic, so
    // 1 ms too early wraps to 4294967295.
    snprintf(want, sizeof want, " v25020300, FBD - 1004 (%u, %u, %u)", t0 - 1, t0, 0xFFFFFFFFu);
    // The log holds this line alone, so a refused time is reported without dumping the record.
    EXPECT_EQ(fall_test::messages(capture), std::vector<std::string>{want});
}

// Bits 4 to 7 of the config select the scale: 1 means 9.81 * 256 / 32767, while the other values
// tried, 0, 2 and 15, mean 9.81 / 1024. 0x118 shows that the bit above them is ignored.
TEST(FallClassifierConversion, ScaleFollowsTheSelectorAndModeEightIsAccepted) {
    const struct {
        uint32_t config;
        double scale;
    } cases[] = {
        {0x18, 9.81 * 256 / 32767}, {0x08, 9.81 / 1024}, {0x00, 9.81 / 1024},
        {0x28, 9.81 / 1024},        {0x118, 9.81 * 256 / 32767}, {0xF0, 9.81 / 1024},
    };
    const auto w = fall_test::constantWindow(600, 5000, 100, -200, 1024, 1013250000);
    platform::log::Capture quiet;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        uint32_t inactivity = kUntouched;
        FallClassifier_Recognize(c.config, 0, w.data(), 600, &inactivity);
        // The result for this flat window does not matter; a written output proves the config was
        // accepted.
        EXPECT_NE(inactivity, kUntouched);
        EXPECT_EQ(g_fc_sensor[0].ax, 100 * c.scale);
        EXPECT_EQ(g_fc_sensor[599].ay, -200 * c.scale);
        EXPECT_EQ(g_fc_sensor[1].az, 1024 * c.scale);
        EXPECT_EQ(g_fc_sensor[0].value, 1013250000 * 1e-6);
        // The first sample has no predecessor, so its time step is 0; the next gets the real
        // spacing.
        EXPECT_EQ(g_fc_sensor[0].deltaMs, 0u);
        EXPECT_EQ(g_fc_sensor[1].deltaMs, 20u);
        EXPECT_EQ(g_fc_sensor[0].ez, 0.0);  // the entry's copy keeps no earth-frame values
    }
    // Pins the two factors as plain numbers, so that the table's expressions are checked too.
    EXPECT_EQ(9.81 * 256 / 32767, 0.07664296395764031);
    EXPECT_EQ(9.81 / 1024, 0.009580078125);
}

// Irregular sample times are only logged: the verdict and the final result line must equal those
// of the untouched window.
TEST(FallClassifierConversion, GapsAreReportedAndDoNotChangeTheResult) {
    const synth::FallWindow w = fall_test::recognisedWindow(true);
    platform::log::Capture capture;
    uint32_t inactivity;
    const uint32_t plain = FallClassifier_Recognize(0, 0, w.samples.data(), 600, &inactivity);
    const std::string plainOutput = fall_test::messages(capture).back();
    const struct {
        int at;
        uint32_t delta;
        const char* diff;
    } cases[] = {{100, 40, "40"}, {599, 31, "31"}, {7, static_cast<uint32_t>(-5), "-5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        auto samples = w.samples;
        // Later samples move along with the gap, so only one step is irregular. For at = 100 and
        // delta = 40, sample 100 comes 40 ms after sample 99 and sample 101 another 20 ms later.
        for (int i = c.at; i < 600; ++i) samples[i].timeMs = samples[c.at - 1].timeMs + c.delta + 20u * (i - c.at);
        capture.clear();
        EXPECT_EQ(FallClassifier_Recognize(0, 0, samples.data(), 600, &inactivity), plain);
        int gapLines = 0;
        for (const std::string& m : fall_test::messages(capture))
            gapLines += m.find("sampling rate error") != std::string::npos;
        EXPECT_EQ(gapLines, 1);
        char want[128];
        snprintf(want, sizeof want, " v25020300, FC_recog - sampling rate error : [%d] %d, %d, %s",
                 c.at, static_cast<int>(samples[c.at - 1].timeMs), static_cast<int>(samples[c.at].timeMs), c.diff);
        EXPECT_TRUE(capture.contains(want)) << want;
        EXPECT_EQ(fall_test::messages(capture).back(), plainOutput);
    }
    // 30 ms is within the allowed jitter.
    auto samples = w.samples;
    samples[50].timeMs = samples[49].timeMs + 30;
    // The shorter step brings the series back to its old times, so a step of 10 ms is tried as
    // well and sample 52 needs no change.
    samples[51].timeMs = samples[50].timeMs + 10;
    capture.clear();
    FallClassifier_Recognize(0, 0, samples.data(), 600, &inactivity);
    for (const std::string& m : fall_test::messages(capture))
        EXPECT_EQ(m.find("sampling rate error"), std::string::npos);
}

TEST(FallClassifierInput, NullPointersAreRefused) {
    const auto w = fall_test::constantWindow(600, 0, 0, 0, 1024, 0);
    platform::log::Capture capture;
    uint32_t inactivity = kUntouched;
    EXPECT_EQ(FallClassifier_Recognize(0, 0, nullptr, 600, &inactivity), 0u);
    EXPECT_EQ(inactivity, kUntouched);
    EXPECT_EQ(FallClassifier_Recognize(0, 0, w.data(), 600, nullptr), 0u);
    // The two numbers say whether each pointer was given: 0 for null, 1 for present.
    EXPECT_EQ(fall_test::messages(capture),
              (std::vector<std::string>{" v25020300, FC_recog - null pointer error (0, 1)",
                                        " v25020300, FC_recog - null pointer error (1, 0)"}));
    EXPECT_EQ(FallClassifier_GetBigData(nullptr), 2001);
}

TEST(FallClassifierLog, LinesCarryTagVersionAndNoSampleValues) {
    EXPECT_EQ(FallClassifier_GetVersion(), 25020300);
    platform::log::Capture capture;
    FC_LOG("hello");
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].tag, "FDTCF");
    EXPECT_EQ(capture.lines()[0].priority, 6);
    EXPECT_EQ(capture.lines()[0].message, " v25020300, hello");

    capture.clear();
    // The axis and fourth-channel values are distinctive, so they would stand out if a line
    // printed them; the log shows times and puts dashes in place of the values.
    const auto w = fall_test::constantWindow(600, 1000, 321, -654, 987, 123456789);
    uint32_t inactivity;
    const uint32_t r = FallClassifier_Recognize(0x15, 17, w.data(), 600, &inactivity);
    const std::vector<std::string> lines = fall_test::messages(capture);
    // Six lines describe the input, one gives the network's scores and the last one the result.
    ASSERT_EQ(lines.size(), 8u);
    const std::vector<std::string> head(lines.begin(), lines.begin() + 6);
    // Config 0x15 is logged as mode 5, its low four bits, followed by the duration 17, the first
    // sample's time and the count.
    EXPECT_EQ(head, (std::vector<std::string>{
                        " v25020300, FC_recog - 5, 17, [1000, -, -, -, -], 600",
                        " v25020300, FC_recog - 1020, -, -, -, -, 1040, -, -, -, -",
                        " v25020300, FC_recog - 1060, -, -, -, -, 1080, -, -, -, -",
                        " v25020300, FC_recog - 1000, -, -, -, -",
                        " v25020300, FC_recog - 1020, -, -, -, -, 1040, -, -, -, -",
                        " v25020300, FC_recog - 1060, -, -, -, -, 1080, -, -, -, -",
                    }));
    EXPECT_EQ(lines[6].rfind(" v25020300, FDL - ", 0), 0u);
    // The verdict on this flat window is not fixed here, so the expected line follows the returned
    // value.
    EXPECT_EQ(lines[7], std::string(" v25020300, FC_recog - 5, ") + (r ? "1, 30" : "0, 0"));
}

}  // namespace
