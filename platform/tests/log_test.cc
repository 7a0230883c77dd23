#include <android/log.h>
#include <cutils/trace.h>
#include <gtest/gtest.h>
#include <platform/log_capture.h>

namespace {

TEST(PlatformLog, CaptureRecordsPriorityTagAndFormattedText) {
    platform::log::Capture capture;
    __android_log_print(ANDROID_LOG_ERROR, "tagA", "value %d of %s", 7, "x");
    __android_log_write(ANDROID_LOG_INFO, "tagB", "plain");
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].priority, ANDROID_LOG_ERROR);
    EXPECT_EQ(lines[0].tag, "tagA");
    EXPECT_EQ(lines[0].message, "value 7 of x");
    EXPECT_TRUE(capture.contains("plain"));
    EXPECT_FALSE(capture.contains("plai"));
}

TEST(PlatformLog, TraceSectionsRecordedOnlyForEnabledTags) {
    platform::log::Capture capture;
    platform::log::set_enabled_trace_tags(0);
    atrace_begin(ATRACE_TAG_HAL, "off");
    atrace_end(ATRACE_TAG_HAL);
    EXPECT_TRUE(capture.traces().empty());

    platform::log::set_enabled_trace_tags(ATRACE_TAG_HAL);
    atrace_begin(ATRACE_TAG_HAL, "HIDL::I::m::client");
    atrace_end(ATRACE_TAG_HAL);
    auto t = capture.traces();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_TRUE(t[0].begin);
    EXPECT_EQ(t[0].name, "HIDL::I::m::client");
    EXPECT_FALSE(t[1].begin);
    platform::log::set_enabled_trace_tags(0);
}

TEST(PlatformLog, ConsoleLinesLoseTrailingNewline) {
    platform::log::Capture capture;
    platform::log::console("hello from a TA\n");
    EXPECT_TRUE(capture.contains("hello from a TA"));
}

TEST(PlatformLogDeathTest, AssertLogsAndAborts) {
    EXPECT_DEATH(__android_log_assert("x", "tag", "fatal %s", "text"), "F/tag: fatal text");
}

}  // namespace
