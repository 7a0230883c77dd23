/*
 * Exercises the log library through two views: a Capture, which records log lines and trace events
 * as data, and the text that reaches stderr. The capture tests check field values and message
 * trimming. The stderr tests cover the queue behind console(): its order against directly written
 * log lines, across threads, a fork, normal exit and an abort. Where StderrFile is used, lines()
 * has to come after the writers have finished, because it ends the redirection.
 */
#include <android/log.h>
#include <cutils/trace.h>
#include <gtest/gtest.h>
#include <platform/log_capture.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Sends this process's stderr to a file while it lives; lines() flushes the console queue and
// reads back what was written.
class StderrFile {
public:
    // saved_ is taken before dup2 replaces descriptor 2, as the original stderr could not be
    // reached afterwards.
    StderrFile() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrFile() {
        restore();
        std::fclose(file_);
    }
    std::vector<std::string> lines() {
        // Flushing has to precede restore(): a line still queued at that point would go to the
        // original stderr and be absent from the file.
        platform::log::flush_console();
        restore();
        std::rewind(file_);
        std::vector<std::string> out;
        // Entries keep their newline, and a line over 255 characters would come back as several
        // entries.
        char buf[256];
        while (std::fgets(buf, sizeof buf, file_)) out.emplace_back(buf);
        return out;
    }

private:
    // Setting saved_ to -1 makes a second call do nothing, so the destructor can run after lines()
    // has already restored.
    void restore() {
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    std::FILE* file_;
    int saved_;
};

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
    // contains() wants the whole message; a prefix is not a match.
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

TEST(PlatformLog, ConsoleLinesEndAtTheirTerminatorUnlessKnownToHaveNone) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the bytes after \0 in the view; a plain literal would end there and
    // leave the cut untested.
    struct Case {
        void (*write)(std::string_view);
        std::string_view text;
        std::string_view recorded;
    } cases[] = {
        {platform::log::console, "cut\0 here\n"sv, "cut"},
        {platform::log::console, "two newlines\n\n"sv, "two newlines"},
        // Newlines go from the end of the whole text, before the cut.
        {platform::log::console, "kept\n\0 cut off\n"sv, "kept\n"},
        {platform::log::console_nul_free, "measured line\n\n"sv, "measured line"},
        {platform::log::console_nul_free, "measured\n inside\n"sv, "measured\n inside"},
    };
    for (const Case& c : cases) {
        platform::log::Capture capture;
        c.write(c.text);
        auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u) << c.text;
        EXPECT_EQ(lines[0].message, c.recorded);
    }
}

TEST(PlatformLog, ConsoleLinesReachStderrWholeAndInOrderFromSeveralThreads) {
    constexpr int kThreads = 4, kLines = 300;
    // Every 50th line of a thread is an ordinary log line, written at once yet after the lines
    // that thread queued before it.
    auto is_sync = [](int i) { return i % 50 == 49; };
    auto text = [](int t, int i) { return "t" + std::to_string(t) + " line " + std::to_string(i); };
    StderrFile err;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                if (is_sync(i))
                    __android_log_write(ANDROID_LOG_WARN, "sync", text(t, i).c_str());
                else
                    platform::log::console(text(t, i) + "\n");
            }
        });
    }
    for (auto& th : threads) th.join();

    auto lines = err.lines();
    std::vector<int> next(kThreads, 0);
    for (const auto& line : lines) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "%*c/%*[^:]: t%d line %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(i, next[t]) << line;
        EXPECT_EQ(line, (is_sync(i) ? "W/sync: " : "I/tee: ") + text(t, i) + "\n");
        next[t] = i + 1;
    }
    // Catches lines lost from the end of a thread, which the order check cannot see: 4 * 300 =
    // 1200 are expected.
    EXPECT_EQ(lines.size(), size_t{kThreads * kLines});
}

TEST(PlatformLog, QueuedConsoleLinesAreWrittenOnceAcrossForkAndExit) {
    StderrFile err;
    // If this line is still queued at fork(), the child inherits a copy of it, and writing both
    // copies would show it twice.
    platform::log::console("before fork");
    pid_t pid = fork();
    if (pid == 0) {
        platform::log::console("in child");
        std::exit(0);  // the exit hook writes what the child queued
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    // Waiting fixes the order of the last two lines. The file offset is shared across fork, so the
    // parent appends after the child's text.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    platform::log::console("after fork");
    std::vector<std::string> lines;
    for (auto& line : err.lines())  // leave out what a sanitizer says about the child
        if (line.rfind("==", 0) != 0) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"I/tee: before fork\n", "I/tee: in child\n",
                                               "I/tee: after fork\n"}));
}

TEST(PlatformLogDeathTest, AssertLogsAndAborts) {
    EXPECT_DEATH(__android_log_assert("x", "tag", "fatal %s", "text"), "F/tag: fatal text");
    // Console lines still queued are written before the fatal line.
    EXPECT_DEATH(
        {
            platform::log::console("last words");
            __android_log_assert("x", "tag", "fatal");
        },
        "I/tee: last words\nF/tag: fatal");
}

}  // namespace
