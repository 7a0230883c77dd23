// Log lines of the service key manager's build and the ring that keeps the last 255 of them.

#include "common/log/log.h"
#include "common/log/log_ring.h"
#include "common/rk_errors.h"
#include "rk_test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rktest::console_lines;

// The ring is shared by the whole process, so it is emptied both before and after each test.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override { rktest::reset_log_ring(); }
    void TearDown() override { rktest::reset_log_ring(); }

    // Pops one line, using the returned count as its length. An empty string means an empty ring,
    // since even an empty line would carry its newline.
    static std::string pop() {
        char line[LOG_RING_SLOT_SIZE];
        size_t n = logRingPop(line, sizeof line);
        return std::string(line, n);
    }
};

TEST_F(LogTest, RingKeepsTheLast255LinesOldestFirst) {
    platform::log::Capture quiet;
    for (int i = 1; i <= 300; ++i) log_print(RK_TAG_INFO, "src/skm/ring.cc", i, "line %d", i);
    EXPECT_FALSE(logRingIsEmpty());
    EXPECT_TRUE(logRingIsFull());
    // Of 300 lines the ring keeps 255, so the oldest left is 300 - 255 + 1 = 46.
    EXPECT_EQ(pop(), "ring.cc           ,46:line 46\n");
    int drained = 1;
    std::string last;
    for (std::string line = pop(); !line.empty(); line = pop()) {
        last = line;
        ++drained;
    }
    EXPECT_EQ(drained, 255);
    EXPECT_EQ(last, "ring.cc           ,300:line 300\n");
    EXPECT_TRUE(logRingIsEmpty());
    EXPECT_EQ(logRingGetTextLength(), 0u);
}

TEST_F(LogTest, LongLineKeeps254CharactersAndANewline) {
    std::string text(1000, 'x');
    // Push returns the characters kept without the newline, while the text length counts it: 254
    // against 255.
    EXPECT_EQ(logRingPush(text.c_str(), text.size()), 254u);
    EXPECT_EQ(logRingGetTextLength(), 255u);
    EXPECT_EQ(pop(), std::string(254, 'x') + "\n");
    // A line through log_print is cut the same way in the ring, but printed whole.
    platform::log::Capture capture;
    EXPECT_EQ(log_print(RK_TAG_ERROR, "a/b.cc", 7, "%s", text.c_str()), RK_OK);
    EXPECT_EQ(pop().size(), 255u);
    ASSERT_EQ(console_lines(capture).size(), 1u);
    // The 21 characters before the text are the file name padded to 18 plus ",7:".
    EXPECT_EQ(console_lines(capture)[0].size(), 21u + 1000u);
}

TEST_F(LogTest, PopCutsToTheCapacityAndEmptyRingGivesNothing) {
    char small[4] = {'?', '?', '?', '?'};
    EXPECT_EQ(logRingPop(small, sizeof small), 0u);
    logRingPush("abcdef", 6);
    // The slot holds seven characters with the newline. Pop copies the four that fit and drops the
    // rest, so the ring is empty afterwards.
    EXPECT_EQ(logRingPop(small, sizeof small), 4u);
    EXPECT_EQ(std::string(small, 4), "abcd");
    EXPECT_TRUE(logRingIsEmpty());
    EXPECT_EQ(logRingPush(nullptr, 3), 0u);
    EXPECT_EQ(logRingPop(nullptr, 10), 0u);
}

TEST_F(LogTest, ServiceKeyManagerLineFormat) {
    struct Case {
        const char* path;
        int line;
        std::string expected;
    };
    const Case cases[] = {
        {"/work/src/skm/bf/tee_adapter.cc", 42, "tee_adapter.cc    ,42:hello 5"},
        // A base name longer than 18 characters is not cut.
        {"src/a_rather_long_source_name.cc", 7, "a_rather_long_source_name.cc,7:hello 5"},
        // Without a '/' after the first character the whole path is the base name.
        {"/plain.cc", 1, "/plain.cc         ,1:hello 5"},
        {"plain.cc", 1234, "plain.cc          ,1234:hello 5"},
    };
    for (const Case& c : cases) {
        // Pop takes the oldest line, so a leftover from an earlier case would be compared instead
        // of this one.
        rktest::reset_log_ring();
        platform::log::Capture capture;
        EXPECT_EQ(log_print(RK_TAG_ERROR, c.path, c.line, "hello %d", 5), RK_OK);
        ASSERT_EQ(console_lines(capture).size(), 1u) << c.path;
        EXPECT_EQ(console_lines(capture)[0], c.expected);
        // The ring's copy ends in a newline that the captured console line lacks.
        EXPECT_EQ(pop(), c.expected + "\n");
    }
}

TEST_F(LogTest, MissingArgumentsArePrintedButNotKept) {
    platform::log::Capture capture;
    EXPECT_EQ(log_print(nullptr, "a.cc", 1, "x"), RK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(log_print(RK_TAG_ERROR, nullptr, 1, "x"), RK_ERR_INVALID_ARGUMENT);
    int (*unchecked)(const char*, const char*, int, const char*, ...) = log_print;  // no format check
    EXPECT_EQ(unchecked(RK_TAG_ERROR, "a.cc", 1, nullptr), RK_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(logRingIsEmpty());
    auto lines = console_lines(capture);
    ASSERT_EQ(lines.size(), 3u);
    // A find at position 0 is a prefix test. The line names log.cc, where the refusal happens, not
    // the caller's a.cc.
    EXPECT_EQ(lines[0].rfind("[E]ORMSEAL#SKM log.cc            :", 0), 0u) << lines[0];
    EXPECT_TRUE(rktest::logged(capture, ": log_print : Invalid argument."));
}

TEST_F(LogTest, FindLastOfSkipsTheFirstCharacter) {
    const char* path = "/a/b/c.cc";
    // The slashes are at 0, 2 and 4, and the last one wins. In "/abc" the only slash is at 0,
    // which is not looked at, so the result is null; this is why "/plain.cc" above keeps its
    // slash.
    EXPECT_EQ(findLastOf(path, '/'), path + 4);
    EXPECT_EQ(findLastOf("/abc", '/'), nullptr);
    EXPECT_EQ(findLastOf("", '/'), nullptr);
    EXPECT_EQ(findLastOf(nullptr, '/'), nullptr);
}

}  // namespace
