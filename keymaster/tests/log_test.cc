// Log lines: prefix, cut at 255 characters, the per-request list and hex dumps.
#include <gtest/gtest.h>
#include <platform/log_capture.h>

#include <cstdio>
#include <string>

#include "shell/km_log.h"
#include "tests/km_test_util.h"

namespace {

// Runs log statements, the prefix builder and the hex dump, and compares what reaches the platform
// log with the text expected. A line also lands in a process-wide list for the current request,
// from which the tests read by index until it is freed. The fixture empties that list on both
// sides of a test, so counts start at zero and nothing is left for the next one.
class KmLog : public ::testing::Test {
protected:
    void SetUp() override { km_log_lines_free(); }
    void TearDown() override { km_log_lines_free(); }
    platform::log::Capture capture_;
};

TEST_F(KmLog, LineCarriesPrefixAndIsKeptForTheRequest) {
    KM_LOGE("%svalue %d", 42);
    auto lines = capture_.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Only the start is compared, as the line number depends on where the statement stands.
    EXPECT_EQ(lines[0].message.rfind("keymint [ERR] (TestBody:", 0), 0u) << lines[0].message;
    EXPECT_TRUE(kmtest::logged(capture_, "ERR", "TestBody", "value 42"));
    ASSERT_EQ(km_log_lines_num(), 1);
    EXPECT_EQ(std::string(km_log_line_at(0)), lines[0].message);
    // This ends the request's list; pointers got from km_log_line_at must not be used afterwards.
    km_log_lines_free();
    EXPECT_EQ(km_log_lines_num(), 0);
}

TEST_F(KmLog, LongMessageIsCutAt255Characters) {
    std::string body(300, 'x');
    KM_LOGI("%s%s", body.c_str());
    auto lines = capture_.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The limit covers prefix and text together, so fewer than 255 of the 300 characters remain.
    EXPECT_EQ(lines[0].message.size(), 255u);
    EXPECT_EQ(std::string(km_log_line_at(0)).size(), 255u);
}

TEST_F(KmLog, OverlongPrefixIsReplacedByTheLoggingErrorText) {
    std::string function(300, 'f');
    km_log_write(KM_LOG_WRN, "%smessage", km_log_prefix(KM_LOG_WRN, function.c_str(), 7));
    auto lines = capture_.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "\n*** Logging ERORROR ***\nmessage");
}

TEST_F(KmLog, PrefixIsItsFormatUpToTheBufferEnd) {
    // "keymint [WRN] (" is 15 characters and ":7) " 4 more: a 236-character function name fills
    // 255 characters, 237 fills the buffer exactly, and 238 is one too many.
    for (size_t name_len : {1u, 236u, 237u, 238u}) {
        for (int line : {0, 7, 12345, -3}) {
            std::string function(name_len, 'f');
            char expected[KM_LOG_LINE_SIZE];
            int n = snprintf(expected, sizeof(expected), "keymint [WRN] (%s:%d) ", function.c_str(), line);
            const char* prefix = km_log_prefix(KM_LOG_WRN, function.c_str(), line);
            // snprintf returns the length before cutting: 15 + 237 + 4 = 256 still passes with
            // only the final space lost, while 238 gives 257 and the error text.
            if (n > static_cast<int>(KM_LOG_LINE_SIZE)) {
                EXPECT_STREQ(prefix, "\n*** Logging ERORROR ***\n") << name_len << " " << line;
            } else {
                EXPECT_STREQ(prefix, expected) << name_len << " " << line;
            }
        }
    }
}

TEST_F(KmLog, HexDumpWritesSixteenBytesPerLine) {
    // 17 bytes give a title, one full line and a line with the last byte; 16 bytes give an empty
    // last line in its place.
    struct {
        size_t length;
        std::vector<std::string> bodies;
    } cases[] = {
        {0, {"blob[0] : ", ""}},
        {16, {"blob[16] : ", "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ", ""}},
        {17, {"blob[17] : ", "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ", "10 "}},
    };
    uint8_t bytes[17];
    for (int i = 0; i < 17; i++) bytes[i] = static_cast<uint8_t>(i);
    for (const auto& c : cases) {
        // Cleared so that the count below covers this case's dump alone.
        capture_.clear();
        km_dump_hexk("blob", bytes, c.length);
        auto lines = capture_.lines();
        ASSERT_EQ(lines.size(), c.bodies.size()) << c.length;
        for (size_t i = 0; i < lines.size(); i++) {
            EXPECT_TRUE(kmtest::logged(capture_, "DBG", "km_dump_hexk", c.bodies[i])) << c.bodies[i];
        }
    }
}

TEST_F(KmLog, NumbersStandInForNames) {
    EXPECT_STREQ(km_tag_to_str(0x90000259), "2415919705");
    EXPECT_STREQ(km_error_to_str(static_cast<uint32_t>(-38)), "4294967258");
    EXPECT_STREQ(km_algorithm_to_str(32), "32");
}

}  // namespace
