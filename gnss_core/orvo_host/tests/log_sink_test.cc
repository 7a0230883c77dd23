// The log sink: record limits, identifier prefix, delivery by logger state, the pre-start
// queue, system-log priorities, console lines, multi-part lines and byte dumps.

#include "tests/gnss_test_support.h"
#include "util/config_mgr.h"
#include "util/log/lal_log.h"
#include "util/log/lal_router_calls.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

// Formats built at run time are the point of the limit tests.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-zero-length"

namespace {

using gnss_test::OsRecorder;
using gnss_test::RouterRecorder;

// Members are built before SetUp and destroyed after TearDown, so both recorders are alive during
// each state reset. Calling start() is optional: the pre-start queue test logs first and
// initializes the logger itself.
class LogSink : public ::testing::Test {
protected:
    void SetUp() override { gnss_test::reset_gnss_state(); }
    void TearDown() override { gnss_test::reset_gnss_state(); }

    // Starts the logger with the given settings (layer 2) and forgets the start-up lines.
    void start(const char* settings = "") {
        // The settings are copied into a string because config_update_string is handed a writable
        // char pointer, which a literal could not supply.
        std::string text = settings;
        config_update_string(text.data(), 2);
        initialize_lal_logger();
        // Taken after initialize_lal_logger, so lines such as "LAL Logger Initialized" fall before
        // the baseline and texts_since_start leaves them out. Moving it up would shift the index
        // in tests that read texts[0].
        baseline_ = router_.log_texts().size();
    }
    std::vector<std::string> texts_since_start() const {
        auto all = router_.log_texts();
        return std::vector<std::string>(all.begin() + static_cast<long>(baseline_), all.end());
    }

    RouterRecorder router_;
    OsRecorder os_;
    size_t baseline_ = 0;
};

// Six calls leave three records. The limit on the format is separate from the limit on the
// finished text: a 280-character format is dropped whole, while "%s" with a 300-character argument
// passes the format check and is cut to 278. Empty and null formats leave no record.
TEST_F(LogSink, FormatAndTextLimits) {
    start();
    // Identifier 0 means no prefix, which is why the marker line comes back as plain "x".
    set_logger_custom_identifer(0);
    const std::string f279(279, 'a'), f280(280, 'b');
    log_uni_text_stated_source_util(LAL_LOG_INFO, "%s", "x");  // short line as a marker
    log_uni_text_stated_source_util(LAL_LOG_INFO, f279.c_str());
    log_uni_text_stated_source_util(LAL_LOG_INFO, f280.c_str());
    log_uni_text_stated_source_util(LAL_LOG_INFO, "%s", std::string(300, 'c').c_str());
    log_uni_text_stated_source_util(LAL_LOG_INFO, "");
    log_uni_text_stated_source_util(LAL_LOG_INFO, nullptr);
    auto texts = texts_since_start();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "x");
    EXPECT_EQ(texts[1], f279.substr(0, 278));  // logged, cut to the record's 278 characters
    EXPECT_EQ(texts[2], std::string(278, 'c'));
}

// The prefix is joined to the format before the length check, so an identifier shortens the
// longest format a caller may pass: "4711: " takes 6 of the 279 characters allowed.
TEST_F(LogSink, CustomIdentifierPrefixesEveryLineAndCountsTowardTheFormatLimit) {
    start();
    set_logger_custom_identifer(4711);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "value %d of %s", 7, "x");
    log_uni_text_stated_source_util(LAL_LOG_INFO, std::string(273, 'f').c_str());  // 6 + 273 = 279
    log_uni_text_stated_source_util(LAL_LOG_INFO, std::string(274, 'g').c_str());  // 280: ignored
    set_logger_custom_identifer(0);
    auto texts = texts_since_start();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "4711: value 7 of x");
    EXPECT_EQ(texts[1].substr(0, 6), "4711: ");
    // The prefix also uses up text space: of the 273 f's, 272 survive, since 6 + 272 = 278.
    EXPECT_EQ(texts[1].size(), 278u);
}

TEST_F(LogSink, RecordCarriesSourceLevelAndWallClockTime) {
    start();
    set_logger_src(17);
    // The two clock readings bracket the call, so the record's time must lie between them, both
    // ends included.
    const int64_t before = getLogTime();
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "stamped");
    const int64_t after = getLogTime();
    auto sent = router_.sent();
    ASSERT_FALSE(sent.empty());
    const auto& m = sent.back();
    EXPECT_EQ(m.proto, 2u);
    EXPECT_EQ(m.msgid, 253);
    ASSERT_EQ(m.bytes.size(), 292u);
    const lal_log_record_t& r = m.record();
    EXPECT_EQ(r.source, 17);
    EXPECT_EQ(r.level, LAL_LOG_NOTICE);
    EXPECT_EQ(r.zero, 0);
    // The high half is widened to 64 bits before the shift, because shifting a 32-bit value by 32
    // is undefined.
    const int64_t t = static_cast<int64_t>((static_cast<uint64_t>(r.time_high) << 32) | r.time_low);
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    // The rest of the text field is zero.
    for (size_t i = strlen(r.text); i < sizeof r.text; i++) ASSERT_EQ(r.text[i], 0) << i;
}

TEST_F(LogSink, PreStartQueueKeeps149LinesAndTheNoticeThenDrops) {
    for (int i = 1; i <= 151; i++) log_uni_text_stated_source_util(LAL_LOG_INFO, "early %d", i);
    EXPECT_TRUE(router_.sent().empty());  // nothing reaches the LAL before start-up
    initialize_lal_logger();
    auto texts = router_.log_texts();
    // One opening banner, 150 queued entries (149 lines and the notice), then the closing banner
    // and the initialized line: 153 in all, replayed in the order they were logged.
    ASSERT_EQ(texts.size(), 1u + 150u + 2u);
    EXPECT_EQ(texts[0], "----Dumping Pre Log Start Debugging----");
    EXPECT_EQ(texts[1], "early 1");
    EXPECT_EQ(texts[149], "early 149");
    EXPECT_EQ(texts[150], "!!!!! You have exceeded your MAX queueable messages, they are now being dropped !!!!!");
    // Indexing sent() with the same 150 as texts works because everything sent so far is a log
    // record, so the two lists line up.
    EXPECT_EQ(router_.sent()[150].record().level, LAL_LOG_ALERT);
    EXPECT_EQ(router_.sent()[150].record().source, 0);
    EXPECT_EQ(texts[151], "----Dumping Complete----");
    EXPECT_EQ(texts[152], "LAL Logger Initialized");

    // The queue is used once: later lines go straight to the LAL.
    log_uni_text_stated_source_util(LAL_LOG_INFO, "late");
    EXPECT_EQ(router_.log_texts().back(), "late");
}

TEST_F(LogSink, DeliveryFollowsLoggerStateAndDirectWrite) {
    struct Case {
        const char* settings;
        bool file_writer;
        // Expected number of copies of the one test line on each route. A line takes one route or
        // neither, never both.
        size_t via_lal, via_direct;
    };
    // The direct route needs both a connected file writer and force_instant_logging not switched
    // off; if either is missing, the line goes through the LAL.
    const Case cases[] = {
        {"", false, 1, 0},                          // deferred: LAL_SendBETP
        {"", true, 0, 1},                           // file writer connected: direct write
        {"force_instant_logging=0", true, 1, 0},    // direct write switched off
        {"enable_logging=0", true, 0, 0},           // not delivered at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        gnss_test::reset_gnss_state();
        // These hide the fixture's router_ and give each round empty lists, so the direct and
        // system-log counts can be compared without a baseline.
        RouterRecorder router;
        OsRecorder os;
        std::string text = c.settings;
        config_update_string(text.data(), 2);
        initialize_lal_logger();
        // Set after start-up, so the start-up lines do not take the direct route and direct_texts
        // holds the test line alone.
        router.set_file_writer(c.file_writer);
        const size_t lal_before = router.log_texts().size();
        log_uni_text_stated_source_util(LAL_LOG_ERR, "delivered?");
        EXPECT_EQ(router.log_texts().size() - lal_before, c.via_lal);
        EXPECT_EQ(router.direct_texts().size(), c.via_direct);
        // The system log receives severe lines whatever the delivery.
        ASSERT_EQ(os.syslog().size(), 1u);
        EXPECT_EQ(os.syslog()[0].text, "Critical Error: delivered?\n");
    }
}

// Shows that update_lal_logger can mute and unmute a logger that is already running, with no
// second initialize_lal_logger.
TEST_F(LogSink, UpdateLalLoggerFollowsDebugEnable) {
    start("debug_enable=0");
    update_lal_logger();
    log_uni_text_stated_source_util(LAL_LOG_INFO, "muted");
    EXPECT_TRUE(texts_since_start().empty());
    char on[] = "debug_enable=1";
    config_update_string(on, 2);
    update_lal_logger();
    log_uni_text_stated_source_util(LAL_LOG_INFO, "heard");
    // Comparing the whole list also proves that "muted" was discarded, not held back and delivered
    // once logging came on again.
    EXPECT_EQ(texts_since_start(), std::vector<std::string>{"heard"});
}

TEST_F(LogSink, SystemLogPrioritiesAndEmergencyFlush) {
    start();
    struct Case {
        int level;
        const char* expected;  // null: no system-log line
        int flushes;
    };
    // Levels 0 to 3 share the "Critical Error" prefix, 4 is a warning, and 5 to 7 stay out of the
    // system log. Level 0 alone also asks for a flush.
    const Case cases[] = {
        {0, "Critical Error: L\n", 1}, {1, "Critical Error: L\n", 0}, {2, "Critical Error: L\n", 0},
        {3, "Critical Error: L\n", 0}, {4, "Warning: L\n", 0},        {5, nullptr, 0},
        {6, nullptr, 0},               {7, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        OsRecorder os;
        // The router recorder lives across all rounds, unlike the per-round OsRecorder, so flushes
        // are checked as a difference.
        const int flushes_before = router_.flushes();
        log_uni_text_stated_source_util(c.level, "L");
        auto lines = os.syslog();
        if (c.expected) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].priority, c.level);
            EXPECT_EQ(lines[0].text, c.expected);
        } else {
            EXPECT_TRUE(lines.empty());
        }
        EXPECT_EQ(router_.flushes() - flushes_before, c.flushes);
    }
}

TEST_F(LogSink, ConsoleEchoesEveryLevelWhenEnabled) {
    start("debug_console=1");
    set_logger_src(5);
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "to the console");
    auto lines = os_.console();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(<\d\d:\d\d:\d\d\.\d\d\d>: \|5\| to the console\n)")))
        << lines.back();

    // A record from outside with no terminator is printed within its field only.
    lal_log_record_t foreign;
    // Fills every byte, so the text field has no terminator anywhere; the fields the console line
    // prints are then set to known values.
    memset(&foreign, 'z', sizeof foreign);
    foreign.source = 2;
    foreign.time_high = 0;
    // Time is in milliseconds: 1500 prints as 00:00:01.500.
    foreign.time_low = 1500;
    console_debug(&foreign);
    const std::string line = os_.console().back();
    EXPECT_EQ(line.size(), std::string("<00:00:01.500>: |2| ").size() + 280 + 1);
    // The search starts at the milliseconds, so the hour digits are not compared; the check above
    // needs just their width.
    EXPECT_NE(line.find(".500>: |2| zzz"), std::string::npos);
}

TEST_F(LogSink, MultiPartLineOf600CharactersIsThreeParts) {
    start();
    std::string text;
    for (int i = 0; i < 600; i++) text += static_cast<char>('a' + i % 26);
    log_uni_text_multi(LAL_LOG_INFO, 9, text.c_str());
    auto sent = router_.sent();
    ASSERT_GE(sent.size(), 3u);
    const size_t first = sent.size() - 3;
    // Each part carries a 13-character header and up to 266 characters of text, 279 together: 266
    // + 266 + 68 = 600.
    const size_t lengths[] = {266, 266, 68};
    size_t offset = 0;
    for (size_t i = 0; i < 3; i++) {
        const auto& r = sent[first + i].record();
        char header[14];
        // The header holds the sequence number, the number of parts and the part's index counted
        // from 0, so the last of three parts is 02.
        snprintf(header, sizeof header, "Seq{01,03,%02zx}", i);
        EXPECT_EQ(std::string(r.text, 13), header);
        EXPECT_EQ(std::string(r.text + 13), text.substr(offset, lengths[i]));
        EXPECT_EQ(r.source, 9);
        EXPECT_EQ(r.time_low, sent[first].record().time_low);  // one time for all parts
        offset += lengths[i];
    }
    // A second call takes the next sequence number; an empty text is one empty part.
    log_uni_text_multi(LAL_LOG_INFO, 9, "");
    EXPECT_EQ(std::string(router_.sent().back().record().text), "Seq{02,01,00}");
}

// A text that needs too many parts is refused whole, not cut: 256 parts send nothing, 255 parts
// send all 255.
TEST_F(LogSink, MultiPartLineSendsNothingWhenDisabledOrTooLong) {
    start("enable_logging=0");
    size_t before = router_.sent().size();
    log_uni_text_multi(LAL_LOG_INFO, 1, "short");
    EXPECT_EQ(router_.sent().size(), before);

    char on[] = "enable_logging=1";
    config_update_string(on, 2);
    initialize_lal_logger();
    // Taken again after the second initialize_lal_logger, so its start-up lines are not counted as
    // parts.
    before = router_.sent().size();
    log_uni_text_multi(LAL_LOG_INFO, 1, std::string(256 * 266, 'x').c_str());  // 256 parts
    EXPECT_EQ(router_.sent().size(), before);
    log_uni_text_multi(LAL_LOG_INFO, 1, std::string(255 * 266, 'x').c_str());  // 255 parts
    EXPECT_EQ(router_.sent().size(), before + 255);
}

TEST_F(LogSink, ByteDumpPacksBytesIntoLines) {
    start();
    uint8_t bytes[100];
    for (int i = 0; i < 100; i++) bytes[i] = static_cast<uint8_t>(i);
    logtxt_dumpData(bytes, "%02x ", 100);
    auto texts = texts_since_start();
    // Each byte prints as 3 characters. After 75 bytes 12 of the 237 characters remain, so packing
    // goes on; after 76 bytes 9 remain and the line is written. The other 24 bytes make 72
    // characters, starting at byte 76, which is 4c in hex.
    ASSERT_EQ(texts.size(), 2u);
    // A line is written once 9 or fewer of its 237 characters remain: 76 bytes of 3.
    EXPECT_EQ(texts[0].size(), 228u);
    EXPECT_EQ(texts[0].substr(0, 9), "00 01 02 ");
    EXPECT_EQ(texts[1].size(), 72u);
    EXPECT_EQ(texts[1].substr(0, 3), "4c ");
}

TEST_F(LogSink, LogFlushAndThreadIdMessages) {
    start();
    send_log_flush();
    auto m = router_.sent().back();
    // The flush request shares protocol 2 with log records but has its own message id and a body
    // of one zero byte.
    EXPECT_EQ(m.proto, 2u);
    EXPECT_EQ(m.msgid, 65361);
    EXPECT_EQ(m.bytes, std::vector<uint8_t>{0});
    logthreadid("Worker");
    EXPECT_TRUE(std::regex_match(router_.log_texts().back(), std::regex(R"(Worker ThreadID: \d+)")));
}

TEST_F(LogSink, WithoutRouterLinesStillReachTheSystemLog) {
    // The library's own router calls before the router exists: nothing is queued anywhere.
    const lal_router_calls_t* recorder = lal_router_calls_set(nullptr);
    OsRecorder os;
    initialize_lal_logger();
    log_uni_text_stated_source_util(LAL_LOG_EMERG, "no router yet");
    send_log_flush();
    // The recorder's table must go back before the test ends, or later calls would still run
    // without it. The empty sent() below then shows that the start-up lines, the emergency line
    // and the flush were not kept for later delivery.
    lal_router_calls_set(recorder);
    ASSERT_EQ(os.syslog().size(), 1u);
    EXPECT_EQ(os.syslog()[0].text, "Critical Error: no router yet\n");
    EXPECT_TRUE(router_.sent().empty());
}

}  // namespace
