// Clocks and timed waits, file helpers below a private $VENDOR_ROOT, and string helpers.

#include "tests/gnss_test_support.h"
#include "util/file_util.h"
#include "util/log/lal_log.h"
#include "util/string_util.h"
#include "util/time_util.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

// Checks time conversions against worked values, live clocks against direct system readings,
// string helpers on tiny buffers, and file helpers in a private folder tree. Only the file tests
// share a fixture, which resets global state first. They create files through root_, call the
// helper with the device path, then inspect the result through the host path that root_.host()
// returns.
TEST(Time, MillisecondSplitAndDifferences) {
    struct Case {
        int64_t ms;
        time_t sec;
        long nsec;
    };
    // The last case splits 86400123 ms into 86400 s and a remainder of 123 ms, which is 123000000
    // ns.
    const Case cases[] = {{1500, 1, 500000000}, {0, 0, 0}, {999, 0, 999000000}, {86400123, 86400, 123000000}};
    for (const auto& c : cases) {
        timespec ts;
        SystemTimeMS2TS(c.ms, &ts);
        EXPECT_EQ(ts.tv_sec, c.sec) << c.ms;
        EXPECT_EQ(ts.tv_nsec, c.nsec) << c.ms;
    }
    EXPECT_EQ(timeDiffSigned(3, 10), -7);
    EXPECT_EQ(timeDiff(3, 10), 7);
    EXPECT_EQ(timeDiff(10, 3), 7);
}

TEST(Time, ClocksAgreeWithTheirSources) {
    timespec boot, mono;
    // Read before getSystemTimeMS() so that the later reading can't be smaller and the difference
    // stays between 0 and 999.
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const int64_t system_ms = getSystemTimeMS();
    const int64_t boot_ms = boot.tv_sec * 1000 + boot.tv_nsec / 1000000;
    EXPECT_GE(system_ms, boot_ms);
    EXPECT_LT(system_ms - boot_ms, 1000);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    EXPECT_LE(getSystemActiveTimeMS() - (mono.tv_sec * 1000 + mono.tv_nsec / 1000000), 1000);
    EXPECT_GE(getSystemTimeMS(), getSystemActiveTimeMS() - 1);  // boot time counts suspend too

    // Starts with all bits set, so a high word left unwritten would produce an enormous time and
    // fail the check below.
    uint32_t high = 0xFFFFFFFF;
    const uint32_t low = SynTimeGet(&high);
    const uint64_t us = (static_cast<uint64_t>(high) << 32) | low;
    // The subtraction is unsigned: a time earlier than boot_ms wraps to a huge number and fails as
    // well.
    EXPECT_LT(us / 1000 - static_cast<uint64_t>(boot_ms), 1000u);

    syn_utc_time_t utc{};
    uint32_t l = 0, h = 0;
    SynTimeUtcGet(&utc, &l, &h);
    EXPECT_NEAR(static_cast<double>(utc.seconds), static_cast<double>(time(nullptr)), 2.0);
    EXPECT_LT(utc.milliseconds, 1000);
    SynTimeUtcGet(nullptr, nullptr, nullptr);  // every output optional
    EXPECT_GE(getCPUTimeMS(), 0);
}

TEST(Time, RelativeWaitMeasuredOnTheMonotonicClock) {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond;
    ASSERT_EQ(timedCondInit(&cond), 0);
    pthread_mutex_lock(&mutex);
    timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    // Takes a duration in milliseconds, not a deadline, and the mutex must be held on entry.
    int rc = cond_timedwait_relative(&cond, &mutex, 60);
    clock_gettime(CLOCK_MONOTONIC, &b);
    pthread_mutex_unlock(&mutex);
    EXPECT_EQ(rc, ETIMEDOUT);
    // The nanosecond part may be negative: from 1.980 s to 2.041 s this gives 1000 - 939 = 61.
    const int64_t waited = (b.tv_sec - a.tv_sec) * 1000 + (b.tv_nsec - a.tv_nsec) / 1000000;
    EXPECT_GE(waited, 59);
    EXPECT_LT(waited, 5000);
    pthread_cond_destroy(&cond);

    const int64_t t0 = getSystemActiveTimeMS();
    ThreadSleep(30);
    EXPECT_GE(getSystemActiveTimeMS() - t0, 30);
}

TEST(Strings, BoundedCopyFormatAndCaseFold) {
    char four[4] = {'x', 'x', 'x', 'x'};
    // The size counts the terminator, so 4 leaves room for three characters.
    EXPECT_EQ(QmnStrNCpyZero(four, "abcdef", 4), four);
    EXPECT_STREQ(four, "abc");
    char pad[6];
    memset(pad, 'x', sizeof pad);
    QmnStrNCpyZero(pad, "ab", sizeof pad);
    // Comparing all six bytes proves that the rest of the buffer is filled with zeros, not just
    // terminated.
    EXPECT_EQ(std::string(pad, 6), std::string("ab\0\0\0\0", 6));
    EXPECT_EQ(QmnStrNCpyZero(pad, "ab", 0), pad);  // no room: untouched

    char buf[8];
    EXPECT_EQ(SynSnprintf(nullptr, 8, "%d", 1), 0);
    // The result is the length of the full text, 10, although only seven characters and the
    // terminator fit.
    EXPECT_EQ(SynSnprintf(buf, sizeof buf, "%s", "0123456789"), 10);
    EXPECT_STREQ(buf, "0123456");

    struct Case {
        const char *a, *b;
        int sign;
    };
    // "a" against "B" shows the folding: by raw codes 97 is above 66, but folded, 'a' is below
    // 'b'.
    const Case cases[] = {{"GnSs", "gnss", 0}, {"a", "B", -1}, {"B", "a", 1}, {"abc", "ab", 1},
                          {"", "", 0},        {"[", "{", -1}};  // only A..Z fold: '[' stays below '{'
    for (const auto& c : cases) {
        int r = strcicmp(c.a, c.b);
        // Only the sign of the result is compared, not its size.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

class Files : public ::testing::Test {
protected:
    void SetUp() override { gnss_test::reset_gnss_state(); }
    gnss_test::VendorRoot root_;
};

// Returns an empty string when the file can't be opened.
std::string read_host(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST_F(Files, ExistsAndCopyBelowTheVendorRoot) {
    std::string content;
    // Cut to one byte, i * 7 runs through all 256 values, zero included, so a copy that treats the
    // data as text would fail.
    for (int i = 0; i < 1536; i++) content += static_cast<char>(i * 7);  // three full reads
    root_.write("/data/vendor/gps/src.bin", content);
    EXPECT_EQ(file_exists("/data/vendor/gps/src.bin"), 1);
    EXPECT_EQ(file_exists("/data/vendor/gps/none.bin"), 0);

    EXPECT_EQ(LalFileCopy("/data/vendor/gps/src.bin", "/data/vendor/gps/dst.bin"), 1);
    EXPECT_EQ(read_host(root_.host("/data/vendor/gps/dst.bin")), content);
    // The target already holds 1536 bytes. Finding exactly "abc" afterwards proves the old content
    // was dropped.
    root_.write("/data/vendor/gps/short.bin", "abc");
    EXPECT_EQ(LalFileCopy("/data/vendor/gps/short.bin", "/data/vendor/gps/dst.bin"), 1);
    EXPECT_EQ(read_host(root_.host("/data/vendor/gps/dst.bin")), "abc");

    EXPECT_EQ(LalFileCopy("/data/vendor/gps/none.bin", "/data/vendor/gps/dst2.bin"), 0);
    // The copy fails rather than creating the missing folders.
    EXPECT_EQ(LalFileCopy("/data/vendor/gps/src.bin", "/data/vendor/missing/dir/dst.bin"), 0);
}

TEST_F(Files, RemoveFolderFilesSkipsNamesThatDoNotFit) {
    // The recorder has to exist before the call, because the skipped file is checked through its
    // log line too.
    gnss_test::RouterRecorder router;
    initialize_lal_logger();
    const std::string folder = "/data/vendor/gps/dump/";  // 22 characters
    const std::string fits(104, 'f');                      // 126 in all
    const std::string too_long(105, 'l');                  // 127: would be cut
    root_.write(folder + "a.bin", "1");
    root_.write(folder + fits, "2");
    root_.write(folder + too_long, "3");
    LalRemoveFolderFiles(folder.c_str());
    struct stat st;
    EXPECT_NE(stat(root_.host(folder + "a.bin").c_str(), &st), 0);
    EXPECT_NE(stat(root_.host(folder + fits).c_str(), &st), 0);
    // Cut to 126 characters its path would name another file; it is skipped and logged.
    EXPECT_EQ(stat(root_.host(folder + too_long).c_str(), &st), 0);
    auto texts = router.log_texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "LalRemoveFolderFiles: path too long, skipped:" + folder + too_long),
              texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "LalRemoveFolderFiles: folderName=" + folder), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "LalRemoveFolderFiles: fN:" + folder + "a.bin retVal=0 errno=0"),
              texts.end());
    LalRemoveFolderFiles("/data/vendor/nowhere/");  // cannot be opened: nothing more
}

}  // namespace
