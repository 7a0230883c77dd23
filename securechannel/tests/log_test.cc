// securechannel: log lines and error records: the threshold, level tags, the line limit and the
// exact error-record text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/log.h"
#include "tests/tvk_test_util.h"

namespace {

class TvkLog : public ::testing::Test {
protected:
    void TearDown() override { log_set_threshold(3); }
    std::vector<std::string> lines() const { return tvktest::console_lines(capture_); }
    platform::log::Capture capture_;
};

TEST_F(TvkLog, LevelTagsAndThreshold) {
    struct {
        uint32_t threshold;
        int level;
        const char* expected;  // null: nothing printed
    } cases[] = {
        {3, 2, nullptr},           {3, 3, "[TVK] TVK_D m"},   {3, 4, "[TVK] TVK_I m"},
        {3, 5, "[TVK] TVK_W m"},   {3, 6, "[TVK] TVK_E m"},   {3, 7, "[TVK] TVK_C m"},
        {3, 8, "[TVK] TVK_N m"},   {3, 9, "[TVK] TVK m"},     {2, 2, "[TVK] TVK_V m"},
        {1, 1, "[TVK] TVK m"},     {5, 4, nullptr},           {5, 6, "[TVK] TVK_E m"},
        {0, 6, nullptr},           {0, 9, nullptr},           {8, 8, nullptr},
        {8, 6, nullptr},           {3, -1, "[TVK] TVK m"},  // levels compare unsigned
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "threshold " << c.threshold << " level " << c.level);
        capture_.clear();
        log_set_threshold(c.threshold);
        log_msg(c.level, "TVK", "%s\n", "m");
        if (c.expected == nullptr) {
            EXPECT_TRUE(lines().empty());
        } else {
            EXPECT_EQ(lines(), std::vector<std::string>{c.expected});
        }
    }
}

TEST_F(TvkLog, ErrorRecordText) {
    log_error_record(6, "TVK", -505, 81, "3.2.3", "29834273", "%s", "");
    log_error_record(6, "TVK", 0, 7, "3.2.3", "29834273", "%s", "");
    EXPECT_EQ(lines(), (std::vector<std::string>{"[TVK] TVK_E 3.2.3_29834273> -505 81", "[TVK] TVK_E 3.2.3_29834273> 0 7"}));
    // The macro reports the line of the statement that uses it.
    capture_.clear();
    int line = __LINE__ + 1;
    TVK_ERROR(-140);
    EXPECT_EQ(lines(), std::vector<std::string>{"[TVK] TVK_E 3.2.3_29834273> -140 " + std::to_string(line)});
    // With the threshold above 6 error records are suppressed like any line.
    capture_.clear();
    log_set_threshold(7);
    TVK_ERROR(-1);
    EXPECT_TRUE(lines().empty());
}

TEST_F(TvkLog, MissingTextsSuppressTheLine) {
    log_msg(6, nullptr, "x\n");
    log_msg(6, "TVK", nullptr);
    log_error_record(6, nullptr, 1, 1, "3.2.3", "29834273", "%s", "");
    log_error_record(6, "TVK", 1, 1, nullptr, "29834273", "%s", "");
    log_error_record(6, "TVK", 1, 1, "3.2.3", nullptr, "%s", "");
    EXPECT_TRUE(lines().empty());
}

// The line buffer holds 228 bytes: a line of 227 characters prints whole, one more prints
// nothing (it is dropped, not cut). "TVK_I " is 6 characters.
TEST_F(TvkLog, OverlongLineIsDroppedWhole) {
    std::string fits(227 - 6, 'a');
    std::string too_long(228 - 6, 'b');
    log_msg(4, "TVK", "%s", fits.c_str());
    log_msg(4, "TVK", "%s", too_long.c_str());
    EXPECT_EQ(lines(), std::vector<std::string>{"[TVK] TVK_I " + fits});
    // An overlong log name leaves no room for the tag.
    capture_.clear();
    std::string name(230, 'n');
    log_msg(4, name.c_str(), "x");
    EXPECT_TRUE(lines().empty());
    // An error record is dropped when it passes the limit on its own, or only once the level
    // tag is put in front of it ("3.2.3_29834273> -1 1\n" is 21 characters).
    for (size_t text_length : {207u, 202u}) {
        std::string text(text_length, 'c');
        log_error_record(6, "TVK", -1, 1, "3.2.3", "29834273", "%s", text.c_str());
    }
    EXPECT_TRUE(lines().empty());
    std::string text(200, 'c');
    log_error_record(6, "TVK", -1, 1, "3.2.3", "29834273", "%s", text.c_str());
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(TvkLog, LevelTagLength) {
    char buffer[LOG_LINE_SIZE];
    EXPECT_EQ(log_level_tag(buffer, 6, "TVK"), 6);
    EXPECT_STREQ(buffer, "TVK_E ");
    EXPECT_EQ(log_level_tag(buffer, 0, "TVK"), 4);
    EXPECT_STREQ(buffer, "TVK ");
}

}  // namespace
