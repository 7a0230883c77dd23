// The shared-memory IPC link against the simulated modem: SIT requests and their responses
// (late, wrong, split), fault notifications, firmware and CP memory through the window, the
// CRC check, and the CP monitor on the boot node.
#include <platform/gnss_devnode_sim.h>
#include <platform/gnss_sim_modem.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/gnss_test_support.h"
#include "tests/lal_test_support.h"
#include "util/log/lal_log.h"
#include "util/posix/lal_cp_monitor.h"
#include "util/posix/posix_pcie_utils.h"

namespace {

using platform::gnss::SimModem;
using Bytes = std::vector<uint8_t>;

// The members exist before SetUp runs, so the recorder already catches lines when the logger
// starts. The simulated modem outlives the link, because TearDown closes the link before the
// members are destroyed. Tests that need the link call open_link themselves.
class ModemLink : public ::testing::Test {
protected:
    void SetUp() override {
        gnss_test::reset_gnss_state();
        initialize_lal_logger();
    }
    void TearDown() override {
        if (ctx_) pcie_deinit(ctx_);
        // An injected failure that was not used up would otherwise hit a call of the next test.
        platform::gnss::clear_failures();
        gnss_test::reset_gnss_state();
    }
    pcie_ctx_t* open_link() {
        ctx_ = pcie_init("/dev/gnss_ipc");
        return ctx_;
    }
    // Compares whole lines, not parts of them; a line with varying content needs its own search.
    int count(const std::string& text) const {
        auto texts = router_.log_texts();
        return static_cast<int>(std::count(texts.begin(), texts.end(), text));
    }
    bool logged(const std::string& text) const { return count(text) > 0; }
    // The SIT ids of the requests the modem saw after the first `skip`.
    std::vector<int> ids_after(size_t skip) const {
        std::vector<int> ids;
        auto all = modem_.requests();
        for (size_t i = skip; i < all.size(); i++) ids.push_back(all[i][0]);
        return ids;
    }

    gnss_test::VendorRoot root_;
    gnss_test::RouterRecorder router_;
    SimModem modem_;
    pcie_ctx_t* ctx_ = nullptr;
};

// Each case scripts the modem's answer, makes one call and checks its result, the requests it sent
// and a log line. The link stays open throughout, so a case must also leave it usable for the next
// one.
TEST_F(ModemLink, RequestsAndTheirResponses) {
    struct Case {
        const char* name;
        std::function<void(SimModem&)> script;
        std::function<int(pcie_ctx_t*)> call;
        int expected;
        std::vector<int> ids;  // requests sent by the call
        const char* log;       // a line it must log, or null
    };
    // A reboot reads the boot count (1), powers on (2) if that count is 0, resets (3), releases
    // the reset (4) and reads the count again, which has gone up by one: 0 to 1, or 3 to 4. In the
    // scripted replies the first byte is the id. {2, 0, 7, 1, 0} is a full three-byte answer with
    // result 7, then two of the seven bytes of a boot count answer. {3, 0} and {0} are not joined,
    // so that call ends with -1.
    const Case cases[] = {
        {"boot count 0 powers on first", [](SimModem& m) { m.set_boot_count(0); }, pcie_reboot, 0, {1, 2, 3, 4, 1},
         "Called power_on and reset, release reset:1"},
        {"a running CP is only reset", [](SimModem& m) { m.set_boot_count(3); }, pcie_reboot, 0, {1, 3, 4, 1},
         "Called reset, release reset:4"},
        {"wrong id is refused", [](SimModem& m) { m.script_reply({{4, 0, 0}}); }, pcie_power_on, -1, {2}, nullptr},
        {"a response and half of the next: the first counts",
         [](SimModem& m) { m.script_reply({{2, 0, 7, 1, 0}}); }, pcie_power_on, 7, {2},
         "Received 2 of 7 bytes for GNSS_READ_RESET_COUNT; keep waiting"},
        {"a response split over two packets never completes",
         [](SimModem& m) { m.script_reply({{3, 0}, {0}}); }, pcie_assert_reset, -1, {3},
         "Received 2 of 3 bytes for GNSS_RESET; keep waiting"},
        {"no response", [](SimModem& m) { m.script_reply({}); }, pcie_release_reset, -1, {4},
         "pcie_wait_for_response error/timeout"},
    };
    ASSERT_NE(open_link(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.script(modem_);
        // Requests of earlier cases, and the boot count query that ends each round, lie before
        // this mark and are left out.
        const size_t before = modem_.requests().size();
        EXPECT_EQ(c.call(ctx_), c.expected);
        EXPECT_EQ(ids_after(before), c.ids);
        if (c.log) {  // the read thread may log after the requester already has its response
            EXPECT_TRUE(gnss_test::eventually([&] { return logged(c.log); }));
        }
        // Whatever the case left behind, the next request is answered by its own response.
        EXPECT_EQ(pcie_boot_count(ctx_), static_cast<int>(modem_.boot_count()));
    }
}

// Responses are queued and each request takes the oldest one. After one late answer the queue runs
// one behind, and the id check turns each mismatch into -1 instead of a wrong result.
TEST_F(ModemLink, LateResponseStaysQueuedAndTheNextRequestChecksItsId) {
    ASSERT_NE(open_link(), nullptr);
    // The answer comes after 2300 ms, later than the request is prepared to wait.
    modem_.script_reply({{2, 0, 0}}, 2300);
    EXPECT_EQ(pcie_power_on(ctx_), -1);
    EXPECT_TRUE(logged("pcie_wait_for_response error/timeout"));
    usleep(600 * 1000);                        // the late power-on response is queued by now
    EXPECT_EQ(pcie_assert_reset(ctx_), -1);    // it takes the power-on response
    EXPECT_EQ(pcie_assert_reset(ctx_), 0);     // and its own stays for the next
    // It finds the answer to the second reset, whose id does not fit, and fails. Its own answer is
    // left for the call below, which therefore succeeds and ends the shift.
    EXPECT_EQ(pcie_boot_count(ctx_), -1);
    EXPECT_EQ(pcie_boot_count(ctx_), static_cast<int>(modem_.boot_count()));
}

TEST_F(ModemLink, FaultNotificationSizeCapacityAndCrash) {
    ASSERT_NE(open_link(), nullptr);
    // The fault data is read through the shared window, so the expected bytes are taken from the
    // modem's memory at that address before the notification.
    const Bytes fault = modem_.cp_memory(PCIE_SHARED_WINDOW, 100);
    modem_.notify_fault(100);
    ASSERT_TRUE(gnss_test::eventually([&] { return pcie_get_fault_size(ctx_) == 100; }));
    EXPECT_TRUE(gnss_test::eventually([&] { return logged("SIT reported fault (100 bytes)"); }));

    Bytes out(200, 0);
    // One byte too little is refused as a whole, and the fault stays pending: the read with 200
    // bytes of room still gets it and returns its size, 100, not the room offered.
    EXPECT_EQ(pcie_read_fault_data(ctx_, out.data(), 99), -1);
    EXPECT_TRUE(logged("pcie_read_fault_data buffer too small! 99 < 100"));
    EXPECT_EQ(pcie_read_fault_data(ctx_, out.data(), 200), 100);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 100), fault);

    pcie_signal_cp_crash(ctx_);
    // A crash discards the fault. -1 means that none is pending, and reading then fails even with
    // enough room.
    EXPECT_EQ(pcie_get_fault_size(ctx_), -1);
    EXPECT_TRUE(gnss_test::eventually([&] { return logged("Reported CP crash recovery"); }));
    EXPECT_EQ(pcie_read_fault_data(ctx_, out.data(), 200), -1);
    EXPECT_TRUE(logged("pcie_read_fault_data No pending fault to read!"));

    // Sizes the window cannot carry leave no fault pending.
    for (int32_t size : {0x400001, -5}) {
        const std::string line = "SIT reported fault (-1 bytes)";
        const int seen = count(line);  // before the notification: the reader may log at once
        modem_.notify_fault(size);
        // Both sizes log the same line, so the second round must wait for the count to rise; a
        // mere search would find the line of the first round.
        ASSERT_TRUE(gnss_test::eventually([&] { return count(line) > seen; }));
        EXPECT_EQ(pcie_get_fault_size(ctx_), -1);
    }
}

TEST_F(ModemLink, FirmwareLoadCrcAndCpMemory) {
    ASSERT_NE(open_link(), nullptr);
    // One byte more than the 4 MB (0x400000) that a load may have. The refusal comes before the
    // modem sees any ioctl.
    Bytes image(0x400001, 0x5A);
    pcie_image_t too_big = {0x400001, 0x1000, image.data()};
    EXPECT_FALSE(pcie_load_firmware(ctx_, &too_big));
    EXPECT_TRUE(modem_.ioctls().empty());
    EXPECT_FALSE(pcie_load_firmware(nullptr, &too_big));

    // Multiplying by the odd number 7 makes 256 bytes in a row all different, so data shifted by a
    // few bytes would not compare equal.
    for (size_t i = 0; i < 0x10000; i++) image[i] = static_cast<uint8_t>(i * 7 + 1);
    // The image is given as size, destination in CP memory and data, here 64 KB to 0x3000.
    pcie_image_t fw = {0x10000, 0x3000, image.data()};
    ASSERT_TRUE(pcie_load_firmware(ctx_, &fw));
    EXPECT_EQ(modem_.cp_memory(0x3000, 0x10000), Bytes(image.begin(), image.begin() + 0x10000));
    EXPECT_TRUE(pcie_check_crc(ctx_, 0x3000, image.data(), 0x10000));
    // One bit changes in the host's copy only, while the CP keeps what was loaded. A CRC always
    // detects a single changed bit, so the check must fail.
    image[5] ^= 1;
    EXPECT_FALSE(pcie_check_crc(ctx_, 0x3000, image.data(), 0x10000));
    const auto texts = router_.log_texts();
    // Only the start of the line is compared, because the CRC values follow it.
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.rfind("pcie_check_crc FAILURE: host CRC: ", 0) == 0; }));

    Bytes back(0x1000, 0);
    EXPECT_EQ(pcie_read_firmware(ctx_, back.data(), 0x3000, 0x1000), 0x1000);
    EXPECT_EQ(back, modem_.cp_memory(0x3000, 0x1000));
    // The buffer holds just 0x1000 bytes, so the oversized read has to be refused before anything
    // is copied.
    EXPECT_EQ(pcie_read_firmware(ctx_, back.data(), 0x3000, 0x400001), -1);

    modem_.set_rtc(0xCAFE0001);
    zelmar_blc_t rtc = {0, 35, 0, 0, 0};
    // Success is 1. The answer goes into the caller's structure and is also saved together with a
    // time, which the calls below fetch and then clear.
    EXPECT_EQ(pcie_send_blc(ctx_, &rtc), 1);
    EXPECT_EQ(rtc.result, 0xCAFE0001u);
    uint32_t saved = 0;
    uint64_t mid = 0, half = 0;
    pcie_get_saved_rtc_time(&saved, &mid, &half);
    EXPECT_EQ(saved, 0xCAFE0001u);
    EXPECT_GT(mid, 0u);
    pcie_clear_saved_rtc_time();
    pcie_get_saved_rtc_time(&saved, &mid, &half);
    EXPECT_EQ(saved, 0u);
}

TEST_F(ModemLink, HangUpOfTheIpcNodeReportsOneCrash) {
    ASSERT_NE(open_link(), nullptr);
    modem_.hang_up_ipc();
    ASSERT_TRUE(gnss_test::eventually([&] { return logged("Reported CP crash recovery"); }));
    // Leaves time for a second report to appear; a reader that kept reacting to the dead node
    // would raise the count above 1.
    usleep(300 * 1000);
    EXPECT_EQ(count("Reported CP crash recovery"), 1);
}

// The modem check passes in the online state and fails while booting. The monitor then lives
// through one crash: it reports it, waits for the modem to come back online and ends.
TEST_F(ModemLink, MonitorReportsACrashAndWaitsForTheModem) {
    EXPECT_TRUE(lal_check_modem());
    modem_.set_state(platform::gnss::kBooting);
    EXPECT_FALSE(lal_check_modem());
    modem_.set_state(platform::gnss::kOnline);
    ASSERT_TRUE(lal_start_cp_monitor());
    // The crash below must not come before the monitor is running, and this value shows that it
    // is.
    ASSERT_TRUE(gnss_test::eventually([] { return lal_use_cp_monitor == 1; }));
    // The injected failure meets the monitor's next poll, after it has handled the crash.
    platform::gnss::fail_calls(platform::gnss::DevCall::kPoll, "/dev/modem_boot0", EIO, 1);
    // The failure is set up before the crash; the other way round, the monitor could make its next
    // poll before the failure was in place.
    modem_.crash();
    ASSERT_TRUE(gnss_test::eventually([&] { return logged("lal_cp_monitor_thread: SIT reported CP crash"); }));
    EXPECT_TRUE(gnss_test::eventually([&] { return logged("lal_cp_monitor_thread: Modem state STATE_CRASH_RESET (1)"); }));
    // This test never opens the IPC link, so there is no transport to pass the crash to, and the
    // monitor must cope with that.
    EXPECT_TRUE(logged("pcie_signal_cp_crash_ex: device_xport is NULL, skip"));
    uint64_t crash_time = 0;
    get_last_cp_crash_time_usec(&crash_time);
    EXPECT_GT(crash_time, 0u);
    modem_.recover();
    // The thread ends by itself once the modem is online again, so no stop call is needed before
    // the join.
    ASSERT_TRUE(lal_cp_monitor_join(3000));
    EXPECT_TRUE(logged("lal_cp_monitor_thread: Modem state STATE_ONLINE (4)"));
    EXPECT_TRUE(logged("lal_cp_monitor_thread: Done"));
    EXPECT_EQ(lal_use_cp_monitor.load(), 0);
}

// Written without the fixture, whose modem has a boot node. On a device without that node the
// check counts as passed and the monitor thread ends by itself.
TEST(ModemLinkNoBootNode, CheckPassesAndTheMonitorEndsAtOnce) {
    gnss_test::reset_gnss_state();
    initialize_lal_logger();
    gnss_test::VendorRoot root;
    gnss_test::RouterRecorder router;
    SimModem::Paths paths;
    // An empty path leaves the boot node out of the simulation, so opening it fails with error 2,
    // no such file.
    paths.boot.clear();
    SimModem modem(paths);
    EXPECT_TRUE(lal_check_modem());
    ASSERT_TRUE(lal_start_cp_monitor());
    EXPECT_TRUE(lal_cp_monitor_join(2000));
    auto texts = router.log_texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "lal_cp_monitor_thread: Couldn't open: /dev/modem_boot0, error: 2"),
              texts.end());
    // There is no TearDown here, so the state is reset by hand for the next test.
    gnss_test::reset_gnss_state();
}

TEST_F(ModemLink, NoNodeNoContext) {
    platform::gnss::fail_calls(platform::gnss::DevCall::kOpen, "/dev/gnss_ipc", ENOENT, 1);
    // Calls pcie_init directly, as no link is expected: ctx_ stays null and TearDown has nothing
    // to close. The injected error must show up in the log with its number and text.
    EXPECT_EQ(pcie_init("/dev/gnss_ipc"), nullptr);
    EXPECT_TRUE(logged("ERR: pcie_init [errno: 2:No such file or directory]"));
}

}  // namespace
