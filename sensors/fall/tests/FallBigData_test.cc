// The big-data record: its byte layout and the checks of the event record's fields.

#include <gtest/gtest.h>
#include <platform/log_capture.h>

#include <cstring>
#include <vector>

#include "FC_Basic.h"
#include "fall_test_support.h"
#include "kestrin/FallClassifier_IF.h"

namespace {

using fall_test::Meta;

// Follows a recognised fall into the big-data record: FallClassifier_Recognize must report the
// fall first, FallClassifier_CollectBigData then takes the 24-byte event record, and
// FallClassifier_GetBigData writes out 9644 bytes. The classifier keeps its state between these
// calls, so each test starts with recognise(). The at() helper reads single fields back from the
// output by byte offset.
template <typename T>
T at(const std::vector<uint8_t>& b, size_t offset) {
    T v;
    // Copied rather than cast, since a field may be unaligned for its type, such as the 64-bit
    // time at offset 4.
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

class FallBigDataTest : public testing::Test {
protected:
    // The search for a recognised window runs the classifier repeatedly, so it is done once and
    // the tests share the result read-only.
    static void SetUpTestSuite() { window_ = new synth::FallWindow(fall_test::recognisedWindow(true)); }
    static void TearDownTestSuite() { delete window_; }

    // Recognises the fall from its first `count` samples (logs go to a capture of their own:
    // call before the test's capture).
    void recognise(int32_t count = 600) {
        platform::log::Capture quiet;
        uint32_t inactivity;
        EXPECT_EQ(FallClassifier_Recognize(0, 0, window_->samples.data(), count, &inactivity), 1u);
    }
    // Hands in `m`, timed 5 s after the window's first sample.
    int32_t collect(Meta m) {
        m.ts = window_->samples[0].timeMs + 5000;
        return FallClassifier_CollectBigData(100, m.bytes().data());
    }

    static synth::FallWindow* window_;
};
synth::FallWindow* FallBigDataTest::window_;

TEST_F(FallBigDataTest, RecordLayout) {
    // Fewer than 600 samples, so that the last 40 slots of each array show how the record is
    // padded.
    const int32_t count = 560;
    recognise(count);
    ASSERT_EQ(collect(Meta{}), 0);
    // The 0xEE fill makes bytes that were never written visible, both in the padding and past the
    // end.
    std::vector<uint8_t> out(kFallBigDataSize + 16, 0xEE);
    platform::log::Capture capture;
    ASSERT_EQ(FallClassifier_GetBigData(out.data()), 0);
    EXPECT_EQ(out[kFallBigDataSize], 0xEE);  // exactly 9644 bytes written
    EXPECT_EQ(fall_test::messages(capture),
              std::vector<std::string>{" v25020300, FBD - 560, -, -, -, -, -, -, -, -\n"});

    const Meta m;
    EXPECT_EQ(at<uint32_t>(out, 0), 25020300u);
    // The time is 32 bits wide in the event record but takes 64 bits here.
    EXPECT_EQ(at<uint64_t>(out, 4), uint64_t{window_->samples[0].timeMs} + 5000);
    EXPECT_EQ(at<int32_t>(out, 12), m.ffb);
    EXPECT_EQ(at<int32_t>(out, 16), m.prea);
    EXPECT_EQ(at<int32_t>(out, 20), m.pread);
    EXPECT_EQ(at<int32_t>(out, 24), m.posta);
    EXPECT_EQ(at<int32_t>(out, 28), m.sow);
    EXPECT_EQ(at<int32_t>(out, 32), m.imp);
    // The event record carries this value as the integer 12345 in steps of 0.0001.
    EXPECT_EQ(at<float>(out, 36), static_cast<float>(1.2345));
    EXPECT_EQ(at<float>(out, 40), static_cast<float>(-9.8765));
    const double s = 9.81 / 1024;
    // The first two samples check start and stride, the last one the end. Each array has 600
    // floats, or 2400 bytes: 44 + 4 * 2400 = 9644.
    for (int i : {0, 1, 559}) {
        const FC_SensorSample& in = window_->samples[i];
        EXPECT_EQ(at<float>(out, 44 + 4 * i), static_cast<float>(in.x * s));
        EXPECT_EQ(at<float>(out, 2444 + 4 * i), static_cast<float>(in.y * s));
        EXPECT_EQ(at<float>(out, 4844 + 4 * i), static_cast<float>(in.z * s));
        EXPECT_EQ(at<float>(out, 7244 + 4 * i), static_cast<float>(in.value * 1e-6));
    }
    // Unused slots must be written as zero, not left as the caller's buffer had them.
    for (int i = count; i < 600; ++i) {
        for (size_t base : {44, 2444, 4844, 7244}) ASSERT_EQ(at<float>(out, base + 4 * i), 0.0f) << i;
    }
}

// Changes one field at a time from a valid record and checks the return code, the log line and
// whether anything can be read out. The PREAB limits are exclusive: -100000000 is -10000 and
// refused, while 99999000 is 9999.9 and accepted.
TEST_F(FallBigDataTest, EventFieldChecks) {
    const struct {
        const char* name;
        void (*set)(Meta&);
        int32_t want;
        const char* log;
    } cases[] = {
        {"in range", [](Meta&) {}, 0, nullptr},
        {"FFB 10", [](Meta& m) { m.ffb = 10; }, 3001, "FBD - 3001 (10)"},
        {"FFB 9", [](Meta& m) { m.ffb = 9; }, 0, nullptr},
        {"PREA 100", [](Meta& m) { m.prea = 100; }, 3003, "FBD - 3003 (100)"},
        {"PREAD 255", [](Meta& m) { m.pread = 255; }, 3004, "FBD - 3004 (255)"},
        {"PREAB -10000", [](Meta& m) { m.preab = -100000000; }, 3005, "FBD - 3005 (-10000.000)"},
        {"PREAB 10000", [](Meta& m) { m.preab = 100000000; }, 3005, "FBD - 3005 (10000.000)"},
        {"PREAB 9999.9", [](Meta& m) { m.preab = 99999000; }, 0, nullptr},
        {"POSTAB 20000", [](Meta& m) { m.postab = 200000000; }, 3007, "FBD - 3007 (20000.000)"},
        {"SOW 10", [](Meta& m) { m.sow = 10; }, 3008, "FBD - 3008 (10)"},
        {"IMP and POSTA take any value",
         [](Meta& m) { m.imp = INT32_MIN, m.posta = INT32_MAX; }, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Meta m;
        c.set(m);
        // An accepted collection uses up the pending fall, so each case needs a new one.
        recognise();
        platform::log::Capture capture;
        EXPECT_EQ(collect(m), c.want);
        if (c.log) {
            EXPECT_TRUE(capture.contains(std::string(" v25020300, ") + c.log));
        }
        std::vector<uint8_t> out(kFallBigDataSize);
        // A refused event leaves nothing to read. Reading an accepted one empties the record, so
        // it cannot leak into the next case.
        EXPECT_EQ(FallClassifier_GetBigData(out.data()), c.want == 0 ? 0 : 2001);
    }
}

TEST_F(FallBigDataTest, CollectionLogsTheRecordAndItsFields) {
    Meta m;
    // Set here as well as in collect(), because the expected dump and field line are built from
    // this copy.
    m.ts = window_->samples[0].timeMs + 5000;
    const auto b = m.bytes();
    std::string dump;
    // Decimal bytes separated by spaces. IMP is little-endian, so -123456 becomes 192 29 254 255
    // and the dump starts with 3 192 29 254 255 42 7.
    for (uint8_t v : b) dump += (dump.empty() ? "" : " ") + std::to_string(v);
    recognise();
    platform::log::Capture capture;
    ASSERT_EQ(collect(m), 0);
    char fields[256];
    snprintf(fields, sizeof fields,
             " v25020300, FBD - TS(%u), FFB(3), IMP(-123456), PREA(42), PREAD(7), PREAB(1.235), "
             "POSTA(654321), POSTAB(-9.877), SOW(5)\n",
             m.ts);
    const std::vector<std::string> lines = fall_test::messages(capture);
    ASSERT_GE(lines.size(), 2u);
    // Only the last two lines are compared: the raw bytes first, then the decoded fields, with
    // PREAB and POSTAB rounded to three decimals.
    EXPECT_EQ(lines[lines.size() - 2], " v25020300, FC_collectBD - 100 (" + dump + "...)");
    EXPECT_EQ(lines.back(), fields);
}

}  // namespace
