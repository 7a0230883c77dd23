// Log lines: prefix, cut at 255 characters, the per-request list and hex dumps.
#include <gtest/gtest.h>
#include <platform/log_capture.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "log/km_log.h"
#include "log/km_log_format.h"
#include "km_sanitizer.h"
#include "tests/support/km_test_util.h"

namespace {

// Checks the logger at three levels: whole lines written through the log macros, prefixes built at
// run time against those built for a log statement, and the formatter against snprintf. A written
// line goes both to the platform log, read back through the capture, and to a list kept for the
// current request, read back by index. That list is shared by the process, so the fixture empties
// it before and after each test.
class KmLog : public ::testing::Test {
protected:
    void SetUp() override { km_log_lines_free(); }
    void TearDown() override { km_log_lines_free(); }
    platform::log::Capture capture_;
};

TEST_F(KmLog, LineCarriesPrefixAndIsKeptForTheRequest) {
    // The leading %s takes the prefix, which the macro supplies as the first argument.
    KM_LOGE("%svalue %d", 42);
    auto lines = capture_.lines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind at position 0 is a starts-with test; the line number after the function name is left
    // open.
    EXPECT_EQ(lines[0].message.rfind("keymint [ERR] (TestBody:", 0), 0u) << lines[0].message;
    EXPECT_TRUE(kmtest::logged(capture_, "ERR", "TestBody", "value 42"));
    ASSERT_EQ(km_log_lines_num(), 1);
    EXPECT_EQ(std::string(km_log_line_at(0)), lines[0].message);
    km_log_lines_free();
    EXPECT_EQ(km_log_lines_num(), 0);
}

TEST_F(KmLog, LongMessageIsCutAt255Characters) {
    std::string body(300, 'x');
    KM_LOGI("%s%s", body.c_str());
    auto lines = capture_.lines();
    ASSERT_EQ(lines.size(), 1u);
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
            if (n > static_cast<int>(KM_LOG_LINE_SIZE)) {
                EXPECT_STREQ(prefix, "\n*** Logging ERORROR ***\n") << name_len << " " << line;
            } else {
                EXPECT_STREQ(prefix, expected) << name_len << " " << line;
            }
        }
    }
}

// A function name of `L` characters, as a constant array like __func__.
template <size_t L>
struct function_name {
    char text[L + 1];
    // Value-initialising text zeroes the whole array, so text[L] stays the terminator.
    constexpr function_name() : text() {
        for (size_t i = 0; i < L; i++) text[i] = 'f';
    }
};

// The prefix a log statement gets when it is compiled is the one built at run time.
template <size_t L>
void expect_statement_prefix_like_runtime() {
    static constexpr function_name<L> name;
    // The two builders have to agree on the levels -1 and 4 as well. The braces make the constants
    // int, so that the list has one element type.
    for (int level : {int{KM_LOG_INF}, int{KM_LOG_ERR}, -1, 4}) {
        for (int line : {0, 7, 12345, -3}) {
            std::string runtime = km_log_prefix(level, name.text, line);
            auto prefix = km_log_site_prefix_of(level, name.text, line);
            EXPECT_EQ(prefix.get(), runtime) << L << " " << level << " " << line;
            EXPECT_EQ(prefix.length, runtime.size()) << L << " " << level << " " << line;
        }
    }
}

TEST_F(KmLog, StatementPrefixIsTheRuntimePrefix) {
    expect_statement_prefix_like_runtime<1>();
    expect_statement_prefix_like_runtime<236>();
    expect_statement_prefix_like_runtime<237>();
    expect_statement_prefix_like_runtime<238>();
    expect_statement_prefix_like_runtime<300>();
    // And a statement's own, made by the compiler.
    static constexpr auto prefix = km_log_site_prefix_of(KM_LOG_WRN, "swd_run_cb", 152);
    // Evaluated at build time, so a prefix the compiler cannot compute breaks the build and not
    // just the test.
    static_assert(prefix.text[0] == 'k' && !prefix.too_long);
    EXPECT_STREQ(prefix.get(), "keymint [WRN] (swd_run_cb:152) ");
}

TEST_F(KmLog, HexDumpWritesSixteenBytesPerLine) {
    // After the title comes one line for each full 16 bytes and a last line for the rest, written
    // even when it is empty: 2 + length / 16 lines, so 2 for length 0 and 3 for both 16 and 17.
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
        capture_.clear();
        km_dump_hexk("blob", bytes, c.length);
        auto lines = capture_.lines();
        ASSERT_EQ(lines.size(), c.bodies.size()) << c.length;
        for (size_t i = 0; i < lines.size(); i++) {
            EXPECT_TRUE(kmtest::logged(capture_, "DBG", "km_dump_hexk", c.bodies[i])) << c.bodies[i];
        }
    }
}

TEST_F(KmLog, LinesOfARequestStayInOrderAcrossBlocks) {
    // Forty lines of 200 characters outgrow one block of the line list.
    std::string body(180, 'y');
    for (int i = 0; i < 40; i++) KM_LOGI("%s%s %d", body.c_str(), i);
    auto lines = capture_.lines();
    ASSERT_EQ(km_log_lines_num(), 40);
    for (int i = 0; i < 40; i++) EXPECT_EQ(std::string(km_log_line_at(i)), lines[i].message) << i;
    // One past the last line gives null, so a reader can stop there.
    EXPECT_EQ(km_log_line_at(40), nullptr);
    km_log_lines_free();
    KM_LOGI("%snext request");
    ASSERT_EQ(km_log_lines_num(), 1);
    EXPECT_TRUE(std::string(km_log_line_at(0)).ends_with("next request"));
}

#ifdef KM_HAVE_ASAN
TEST_F(KmLog, LineReadAfterTheRequestEndedIsReported) {
    KM_LOGI("%skept until the request ends");
    const char* line = km_log_line_at(0);
    km_log_lines_free();
    // The report names poisoned memory and not a heap use after free: the storage stays allocated
    // and is only marked unreadable. The volatile target keeps the compiler from dropping the
    // read.
    EXPECT_DEATH({ [[maybe_unused]] volatile char c = line[0]; }, "use-after-poison");
}
#endif

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

// Calls the formatter the way a log line does.
int format_with(char* out, size_t cap, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = km_log_format(out, cap, format, args);
    va_end(args);
    return n;
}

// The formatter's text and result equal vsnprintf's, whole and cut at several buffer sizes.
template <typename... Args>
void expect_like_snprintf(const char* format, Args... args) {
    // The result is the full length whatever the size: the 300-character text returns 300 and
    // leaves 255, 8 and 0 characters. Size 1 has room for the terminator alone.
    for (size_t cap : {size_t{256}, size_t{9}, size_t{1}}) {
        char want[256];
        char got[256];
        // Filled with a non-zero byte, so that a missing terminator shows in the string
        // comparison.
        memset(got, 0x7F, sizeof(got));
        int n_want = snprintf(want, cap, format, args...);
        int n_got = format_with(got, cap, format, args...);
        EXPECT_EQ(n_got, n_want) << format << " in " << cap;
        EXPECT_STREQ(got, want) << format << " in " << cap;
    }
}

#pragma GCC diagnostic pop

TEST(KmLogFormat, WritesWhatVsnprintfWrites) {
    // Volatile hides from the compiler that the argument for %s is null.
    const char* volatile none = nullptr;
    std::string long_text(300, 'z');
    expect_like_snprintf("%s%s() returns %d", "keymint [WRN] (swd_run_cb:1) ", "swd_update", -38);
    expect_like_snprintf("invalid cmd: 0x%08x, %u", 0xDEADBEEFu, 46u);
    expect_like_snprintf("%08x %08x %x %x", 0u, 0x1Fu, 0u, 0xFFFFFFFFu);
    // INT_MIN has no positive counterpart in int, so its digits cannot come from a plain negation.
    expect_like_snprintf("%d %d %d %u", INT_MIN, INT_MAX, 0, UINT_MAX);
    // The sign counts towards the width, so -42 in %05d is -0042; a number wider than its field,
    // such as 123 in %02d, is written in full.
    expect_like_snprintf("%05d|%3d|%03u|%10x|%02d", -42, -5, 7u, 0xABCu, 123);
    expect_like_snprintf("%ld %lu %zu %zd", LONG_MIN, ULONG_MAX, SIZE_MAX, static_cast<ssize_t>(-1));
    expect_like_snprintf("100%% of %s is %s", "nothing", static_cast<const char*>(none));
    expect_like_snprintf("%s", long_text.c_str());
    expect_like_snprintf("no conversion at all");
    expect_like_snprintf("");
    // Formats the direct path leaves to vsnprintf.
    expect_like_snprintf("%-5d|%+d|%.3s|%5s|%c|%X", 4, 4, "abcdef", "ab", 'q', 0xABu);
    // The %s after %p must still get its own argument, so handing a format over to vsnprintf must
    // not lose or repeat any.
    expect_like_snprintf("%p %s", static_cast<void*>(nullptr), "after");
    expect_like_snprintf("%lld %hhu %#x", -1LL, 300, 16u);
}

TEST_F(KmLog, NumbersStandInForNames) {
    // 0x90000259 is 2415919705 in decimal, and -38 is printed as the unsigned 2^32 - 38 =
    // 4294967258.
    EXPECT_STREQ(km_tag_to_str(0x90000259), "2415919705");
    EXPECT_STREQ(km_error_to_str(static_cast<uint32_t>(-38)), "4294967258");
    EXPECT_STREQ(km_algorithm_to_str(32), "32");
}

}  // namespace
