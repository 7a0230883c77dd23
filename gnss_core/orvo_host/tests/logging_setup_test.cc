// The logging setup: the log file's count and path, the chip debug switch under
// "debug_enable", the log sender's level filter, host time in chip log records, the
// scheduler statistics lines and the encrypted TCP log server's opt-ins.
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/osp_messages.h"
#include "config/lal_config.h"
#include "lal/lal_logging.h"
#include "lal/lal_router.h"
#include "tests/gnss_test_support.h"
#include "tests/lal_test_support.h"
#include "tests/log_stream_support.h"
#include "util/config_mgr.h"
#include "util/time_util.h"
#include "util/xport/log_clients.h"

namespace {

using namespace gnss_test;

// The configuration text goes in as a writable, zero-terminated buffer, so the string is copied to
// a vector first. One call may carry several lines, each ended by a newline.
void set_config(const std::string& lines) {
    std::vector<char> text(lines.begin(), lines.end());
    text.push_back('\0');
    config_update_string(text.data(), 1);
}

// The count reaches the file writer within limits: without a setting it is 2, a setting of 1 is
// raised to 2, and 5 is cut to 4. The path is the folder, changed by debug_dir, with the fixed
// name rawbinlog.out.
TEST(LoggingSetup, LogFileCountAndPath) {
    struct Case {
        std::string config;
        uint16_t files;  // what the file writer is given
        std::string path;
    } cases[] = {
        {"", 2, "/data/vendor/gps/rawbinlog.out"},
        {"uni_log_max_file_count=1\n", 2, "/data/vendor/gps/rawbinlog.out"},
        {"uni_log_max_file_count=2\n", 2, "/data/vendor/gps/rawbinlog.out"},
        {"uni_log_max_file_count=5\ndebug_dir=/data/vendor/logs\n", 4, "/data/vendor/logs/rawbinlog.out"},
    };
    for (const Case& c : cases) {
        // Each case has a run of its own, so the configuration and the writer of one case do not
        // carry over to the next. The status checked after the run tells this test how it went.
        const ChildResult r = run_isolated([&] {
            VendorRoot root;
            reset_gnss_state();
            // Must follow VendorRoot and come before the writer is opened: the key file is placed
            // below the root that is current at this moment.
            install_test_log_key();
            root.mkdirs("/data/vendor/gps");
            root.mkdirs("/data/vendor/logs");
            // The settings go in after the state reset and before the router and the writer start,
            // which are to work with them.
            set_config(c.config);
            lal_router_init();
            char path[256];
            lal_log_file_path(path, sizeof path);
            EXPECT_EQ(std::string(path), c.path);
            EXPECT_EQ(lal_init_file_writer(), 1) << "a writable folder";
            ASSERT_NE(lal_file_writer_handle(), nullptr);
            xport_connection_t* conn = lal_Get_XPORTConnection(lal_file_writer_handle());
            ASSERT_NE(conn, nullptr);
            EXPECT_EQ(xport_file_writer_limits(conn).file_count, c.files) << c.config;
            lal_close_file_writer();
            EXPECT_EQ(lal_file_writer_handle(), nullptr);
        });
        EXPECT_EQ(r.status, 0) << c.config;
    }
}

// With debug_enable=1 a request to switch chip debugging on has no effect: nothing is queued for
// the chip and the flag stays 0. Without it, the same request queues one entry and sets the flag.
TEST(LoggingSetup, DebugEnableKeepsTheChipDebugSwitchOff) {
    for (const bool debug_enable : {false, true}) {
        const ChildResult r = run_isolated([&] {
            VendorRoot root;
            reset_gnss_state();
            set_config(debug_enable ? "debug_enable=1\n" : "");
            lal_router_init();
            // The queue is compared with its size before the call, so entries left by the router's
            // start do not count.
            const int before = LAL_GetPendingTxSize();
            lal_orvologger_debug(1);
            EXPECT_EQ(LAL_GetPendingTxSize() - before, debug_enable ? 0 : 1);
            EXPECT_EQ(lal_chip_debug_flag(), debug_enable ? 0 : 1);
        });
        EXPECT_EQ(r.status, 0) << debug_enable;
    }
}

// The level given at the start is the highest one that passes: with 4, records of levels 0 to 4
// are taken and 5 to 7 are not.
TEST(LoggingSetup, LogSenderForwardsRecordsUpToItsLevel) {
    const ChildResult r = run_isolated([] {
        VendorRoot root;
        reset_gnss_state();
        install_test_log_key();
        lal_router_init();
        WinLogSenderStart(4);
        ASSERT_NE(lal_log_sender_handle(), nullptr);
        osp_log_record_t record{};
        for (int level = 0; level <= 7; level++) {
            record.level = static_cast<uint8_t>(level);
            EXPECT_EQ(lal_log_sender_takes(&record, sizeof record, KAXO_PARSER_OSP, 253), level <= 4) << level;
        }
        osp_catalogue_id_t id{};
        // The catalogue identification is taken although it is no log record and has no level to
        // compare.
        EXPECT_TRUE(lal_log_sender_takes(&id, sizeof id, KAXO_PARSER_OSP, 65359));
        EXPECT_FALSE(lal_log_sender_takes(&record, sizeof record, KAXO_PARSER_TGT, 253));
        EXPECT_FALSE(lal_log_sender_takes(&record, sizeof record, KAXO_PARSER_OSP, 254));
        // Started again at another level: only the level changes.
        lal_registered_user_t* user = lal_log_sender_handle();
        WinLogSenderStart(7);
        EXPECT_EQ(lal_log_sender_handle(), user);
        // Level 7 was refused in the loop above while the limit was 4, so taking it now shows that
        // the second start raised the limit on the same user.
        record.level = 7;
        EXPECT_TRUE(lal_log_sender_takes(&record, sizeof record, KAXO_PARSER_OSP, 253));
        WinLogSenderStop();
        EXPECT_EQ(lal_log_sender_handle(), nullptr);
    });
    EXPECT_EQ(r.status, 0);
}

// The interceptor changes the message in place through item.data, so the test looks at its own
// record afterwards. It returns false for both sources.
TEST(LoggingSetup, HostTimeGoesIntoChipRecordsOfSourceTwoOnly) {
    for (const uint8_t source : {2, 17}) {
        osp_log_record_t record{};
        record.source = source;
        record.time_high = 1;
        record.time_low = 2;
        lal_rx_msg_t item{};
        item.proto = KAXO_PARSER_OSP;
        item.msgid = 253;
        item.data = &record;
        item.length = sizeof record;
        const uint64_t before = static_cast<uint64_t>(getSystemTimeMS());
        EXPECT_FALSE(lal_debug_interceptor_from_chip(&item));
        // The time is split into two 32-bit words. Record source 17 must keep the words 1 and 2,
        // which join to 4294967298.
        const uint64_t stamped = (uint64_t{record.time_high} << 32) | record.time_low;
        if (source == 2) {
            EXPECT_GE(stamped, before);
            // The stamp must not be older than the clock reading before the call; five seconds are
            // allowed for a slow machine.
            EXPECT_LE(stamped, before + 5000);
        } else {
            EXPECT_EQ(stamped, (uint64_t{1} << 32) | 2);
        }
    }
    // Time information: host time filled in only when empty.
    osp_time_info_t info{};
    // Any value other than 0 will do to show that a time already present is kept; with 0 the same
    // call fills it in.
    info.host_time_low = 99;
    lal_rx_msg_t item{};
    item.proto = KAXO_PARSER_OSP;
    item.msgid = 336;
    item.data = &info;
    item.length = sizeof info;
    lal_debug_interceptor_from_chip(&item);
    EXPECT_EQ(info.host_time_low, 99u);
    info.host_time_low = 0;
    lal_debug_interceptor_from_chip(&item);
    EXPECT_NE(info.host_time_low, 0u);
}

// The decoded statistics report, as the catalogue lays it out (548 bytes).
std::vector<uint8_t> statistics_fixture() {
    // Offsets not set below stay zero. The values are chosen so that each printed figure can be
    // worked out by hand.
    std::vector<uint8_t> b(548, 0);
    // memcpy puts the value at any byte offset without asking for alignment, in the byte order of
    // the host.
    auto u32 = [&](size_t off, uint32_t v) { memcpy(&b[off], &v, 4); };
    auto u16 = [&](size_t off, uint16_t v) { memcpy(&b[off], &v, 2); };
    u32(0, 42);        // report
    // Times are in microseconds: 1000000 is printed as 1000.0 ms. With 250000 of them busy, the
    // idle share is 75.0%.
    u32(4, 1000000);   // total: one second
    u32(8, 250000);    // busy
    // Rates and queues are scaled differently: 2048 bytes in one second appear as 2.05KB/s,
    // divided by 1000, but the queue of 512 as 0.50KB, divided by 1024.
    u32(12, 2048);     // AP->GNSS bytes
    u32(16, 512);      // its queue
    u32(20, 1024);     // GNSS->AP bytes
    u32(24, 256);      // its queue
    u32(28, 0x11);     // SSM wake locks
    u32(32, 3);        // DDR stack count
    u32(36, 1);        // DDR stack power count
    u32(68, 40);       // CP max
    u32(72, 4);        // CP count
    // The average is the sum over the count: 100 / 4 = 25.00.
    u32(76, 100);      // CP sum
    b[116] = 4;        // tasks
    auto task = [&](int i, uint8_t kind, uint32_t total, uint32_t max, uint32_t prio, uint16_t port, uint16_t starts) {
        // Task entries are 20 bytes each from offset 120, so task 3 lies at 180 to 199.
        const size_t o = 120 + static_cast<size_t>(i) * 20;
        b[o] = kind;
        u32(o + 4, total);
        u32(o + 8, max);
        u32(o + 12, prio);
        u16(o + 16, port);
        u16(o + 18, starts);
    };
    // 125500 us in 10 starts is 125.500 ms in total and 12.550 ms on average, and the share of the
    // second is printed as 12.5%. Priority time is scaled too: 1200 becomes 1.200.
    task(0, 3, 125500, 2500, 1200, 7, 10);
    // Kinds 17 and 16 are printed as ISR and IDLE, others as PRI with their number. The ISR line
    // comes first in the output although this is the second entry.
    task(1, 17, 5000, 100, 0, 0, 50);
    task(2, 16, 750000, 0, 0, 0, 1);
    task(3, 5, 9, 9, 9, 9, 0);  // no starts: no line
    b[480] = 1;  // buses
    u16(484, 2);
    // 300000 of 1000000 us gives the bus 300.000 ms and a duty of 30.0%.
    u32(488, 300000);
    u32(492, 0x5);
    u32(532, 77);      // DVFS max
    u16(536, 3);       // DVFS count
    u32(540, 1000000); // DVFS total
    // 500000 of the DVFS total of 1000000 gives the 50.0% at the end of that line.
    u32(544, 500000);  // NM time
    return b;
}

TEST(LoggingSetup, SchedulerStatisticsLines) {
    const ChildResult r = run_isolated([] {
        reset_gnss_state();
        RouterRecorder log;
        initialize_lal_logger();
        const auto report = statistics_fixture();
        // Starting the logger may leave lines of its own, so only what comes after this point is
        // compared. The comparison covers the order of the lines and their number as well as the
        // text.
        const size_t before = log.log_texts().size();
        lal_debug_user_osp(report.data(), static_cast<uint32_t>(report.size()), 10977);
        const std::vector<std::string> want = {
            "[      42] SCH: Total Time(ms): 1000.0   idle: 75.0%",
            "| AP->GNSS: 2.05KB/s MaxQ 0.50KB GNSS->AP: 1.02 KB/s MaxQ 0.25KB",
            "| GNSS->CP: MaxUs 40 Count 4 AvgUs 25.00 ",
            "| DDR stack count: 3 DDR stack power count: 1",
            "| ISR      Total(ms)    5.000 Max    0.100 MaxPort     0 PrioMax    0.000 Starts    50 Avg    0.100 Duty   0.5%",
            "| PRI:3    Total(ms)  125.500 Max    2.500 MaxPort     7 PrioMax    1.200 Starts    10 Avg   12.550 Duty  12.5%",
            "| IDLE     Total(ms)  750.000 Max    0.000 MaxPort     0 PrioMax    0.000 Starts     1 Avg  750.000 Duty  75.0%",
            "| DBUS     OnCount 2 OnTime 300000 Time(ms) 1000.000 OnTime(ms)  300.000 Duty  30.0% wakelocks 00000005",
            "| DVFS: MaxUs 77 Count 3 total(ms):1000 Nm(ms):500 NM duty:  50.0%",
            "| SSM: wakelocks 00000011",
        };
        const auto texts = log.log_texts();
        EXPECT_EQ(std::vector<std::string>(texts.begin() + static_cast<long>(before), texts.end()), want);
        // uni_log_verbose other than 1: nothing.
        set_config("uni_log_verbose=0\n");
        const size_t after = log.log_texts().size();
        // The report is the same as before, so the missing lines are due to the setting alone.
        lal_debug_user_osp(report.data(), static_cast<uint32_t>(report.size()), 10977);
        EXPECT_EQ(log.log_texts().size(), after);
    });
    EXPECT_EQ(r.status, 0);
}

// The server starts only if encrypted_tcp_server_force and OrvoLogger_Allowed are both set; for
// the latter 1 and 2 serve equally. Either one alone leaves the handle null.
TEST(LoggingSetup, EncryptedTcpServerNeedsBothOptInsAndStartsOnce) {
    struct Case {
        std::string config;
        bool server;
    } cases[] = {
        {"encrypted_tcp_server_force=1\nOrvoLogger_Allowed=1\n", true},
        {"encrypted_tcp_server_force=1\nOrvoLogger_Allowed=2\n", true},
        {"encrypted_tcp_server_force=1\n", false},
        {"OrvoLogger_Allowed=1\n", false},
    };
    for (const Case& c : cases) {
        const ChildResult r = run_lal_scenario([&] {
            VendorRoot root;
            reset_gnss_state();
            install_test_log_key();
            configure_daemon_link();
            set_config(c.config + "encrypted_tcp_server_port=0\n");
            lal_router_init();
            initialize_lal_logging();
            lal_registered_user_t* first = lal_tcp_server_handle();
            EXPECT_EQ(first != nullptr, c.server) << c.config;
            // A second initialisation must leave the handle as it was: the same user where a
            // server runs, still null where none was allowed.
            initialize_lal_logging();
            EXPECT_EQ(lal_tcp_server_handle(), first) << "started once";
            // What follows needs a running server.
            if (!c.server) return;
            EXPECT_EQ(start_lal_encrypted_tcp_server(), 1);  // the forced value
            lal_close_encrypted_tcp_server();
            EXPECT_EQ(lal_tcp_server_handle(), nullptr);
            // Closing does not make room for another start: the handle stays null for the rest of
            // the run. This is also why the cases cannot share one run.
            start_lal_encrypted_tcp_server();
            EXPECT_EQ(lal_tcp_server_handle(), nullptr) << "no second server";
        });
        EXPECT_EQ(r.status, 0) << c.config;
    }
}

}  // namespace
