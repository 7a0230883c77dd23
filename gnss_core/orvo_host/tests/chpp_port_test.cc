// The CHPP platform port: sized memory blocks, the nibble CRC-32 against zlib, the
// notifier's wait modes, the log-level table, and the link threads on a simulated chip node
// (one packet in flight, busy answer, malfunction after repeated write failures).
#include <platform/gnss_devnode_sim.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <chpp/memory.h>
#include <chpp/transport.h>
#include <gtest/gtest.h>

#include "chpp/chpp_port.h"
#include "config/lal_config.h"
#include "tests/gnss_test_support.h"
#include "tests/lal_test_support.h"
#include "util/config_mgr.h"
#include "util/log/lal_log.h"

namespace {

using Clock = std::chrono::steady_clock;

// duration_cast drops the fraction, so 149.9 ms counts as 149 and a lower bound of 150 is met only
// after the full time has passed.
int64_t ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A block's length is kept in the four bytes just before the pointer that callers get. chppRealloc
// takes the new size before the old one, so swapped arguments would still compile. The allocation
// total moves from 10 to 20 bytes and must end at 0, which checks that a resize gives back the old
// size.
TEST(ChppPort, MemoryBlocksCarryTheirSize) {
    EXPECT_EQ(chppMalloc(0), nullptr);
    chppFree(nullptr);
    auto* block = static_cast<uint8_t*>(chppMalloc(10));
    ASSERT_NE(block, nullptr);
    uint32_t size = 0;
    memcpy(&size, block - 4, 4);
    EXPECT_EQ(size, 10u);
    memset(block, 0x33, 10);
    block = static_cast<uint8_t*>(chppRealloc(block, 20, 10));
    ASSERT_NE(block, nullptr);
    memcpy(&size, block - 4, 4);
    EXPECT_EQ(size, 20u);
    // Index 9 is the last byte of the old 10-byte block, so this fails if the resize copies even
    // one byte too few.
    EXPECT_EQ(block[9], 0x33);
    chppFree(block);
    EXPECT_EQ(chppGetTotalAllocBytes(), 0u);
}

TEST(ChppPort, Crc32MatchesZlibWholeAndInPieces) {
    const uint8_t check[] = "123456789";
    // The length 9 leaves out the string's terminating NUL; counting it would give another
    // checksum.
    EXPECT_EQ(chppCrc32(0, check, 9), 0xCBF43926u);
    // 4099 is not a multiple of 4 or 8, so the data ends in a partial word.
    std::vector<uint8_t> data(4099);
    // The multiplication binds tighter than the shift, and the cast keeps the low eight bits: i =
    // 1 gives 324027, whose low byte is 0xBB.
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    const uint32_t expected = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    EXPECT_EQ(chppCrc32(0, data.data(), data.size()), expected);
    // Cuts at 0 and at the full size make one piece empty, so a zero-length call must hand its
    // seed back unchanged. The result of the first piece is the seed of the second, with no
    // adjustment by the caller.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{1000}, data.size()}) {
        const uint32_t first = chppCrc32(0, data.data(), cut);
        EXPECT_EQ(chppCrc32(first, data.data() + cut, data.size() - cut), expected) << cut;
    }
}

TEST(ChppPort, NotifierWaitModes) {
    ChppNotifier n;
    chppNotifierInit(&n);
    // The signal comes before any wait, so the notifier has to remember it until a waiter collects
    // it.
    chppNotifierSignal(&n, 0x5);
    auto t = Clock::now();
    EXPECT_EQ(chppNotifierTimedWait(&n, 5000000000ull), 0x5u);  // pending: at once
    // The zero also shows that the wait before it consumed the 0x5; bits left pending would be
    // returned here again.
    EXPECT_EQ(chppNotifierTimedWait(&n, 0), 0u);                 // timeout 0: never waits
    EXPECT_LT(ms_since(t), 100);

    t = Clock::now();
    // Timeouts are in nanoseconds: 150000000 is 150 ms.
    EXPECT_EQ(chppNotifierTimedWait(&n, 150000000ull), 0u);  // times out, not earlier
    EXPECT_GE(ms_since(t), 150);

    // All ones waits without limit, and ten seconds really is ten seconds: both still wait
    // when signalled after 300 ms.
    for (uint64_t timeout : {uint64_t{CHPP_TIME_MAX}, uint64_t{10000000000ull}}) {
        std::thread signaller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            chppNotifierSignal(&n, 0x2);
        });
        // The clock starts after the signaller thread does, so the measured wait can be a little
        // shorter than 300 ms. The bound of 290 allows for that.
        t = Clock::now();
        EXPECT_EQ(chppNotifierTimedWait(&n, timeout), 0x2u);
        EXPECT_GE(ms_since(t), 290);
        // The thread uses n by reference, so it must be joined before the next round and before
        // the notifier is torn down.
        signaller.join();
    }
    chppNotifierDeinit(&n);
}

TEST(ChppPort, LogLevelTable) {
    gnss_test::reset_gnss_state();
    config_init();
    struct Case {
        const char* setting;
        int expected[4];  // library level for CHPP error, warning, information, debug (-1: none)
    };
    const Case cases[] = {
        {"0", {-1, -1, -1, -1}}, {"1", {0, -1, -1, -1}}, {"2", {0, 4, -1, -1}},
        {"3", {0, 4, 6, -1}},    {"4", {0, 4, 6, 7}},    {"5", {-1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        // The setting is replaced with no initialisation in between, so the map has to follow the
        // database at once.
        config_replace_db("chpp_log_level", c.setting, 0);
        for (int level = 0; level < 4; level++) EXPECT_EQ(chpp_log_level_map(level), c.expected[level]) << c.setting << " " << level;
        // Level 9 shares the debug column: it gives 7 with setting "4" and -1 with each other
        // setting in the table.
        EXPECT_EQ(chpp_log_level_map(9), c.expected[3]) << "higher PAL levels are debug";
    }
    // The lines themselves, with level 3.
    gnss_test::RouterRecorder router;
    initialize_lal_logger();
    config_replace_db("chpp_log_level", "3", 0);
    CHPP_LOGE("e%d", 1);
    CHPP_LOGD("hidden");
    // PAL level 2 is information, which setting 3 still lets through, while debug one step higher
    // is dropped.
    chppPalSystemLog(2, "pal %s", "info");
    const auto texts = router.log_texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "[CHPP] e1"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "[CHPP] PAL: pal info"), texts.end());
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "[CHPP] hidden"), texts.end());
    gnss_test::reset_gnss_state();
}

// The chip's end of the CHPP link node: one socket pair per open.
class ChipNode : public platform::gnss::DeviceNode {
public:
    ~ChipNode() override {
        if (peer >= 0) close(peer);
    }
    // The opener gets pair[0] as its node descriptor and the chip keeps pair[1], so bytes written
    // on one end are read on the other. A failed socketpair reports -1 and leaves peer as it was.
    int open_node(int) override {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
        peer = pair[1];
        return pair[0];
    }
    int ioctl_node(int, unsigned long, void*) override { return -1; }
    int peer = -1;
};

// SetUp brings the transport up but leaves the work thread off, so a test can look at the link
// before any signal is handled and then call start_work.
class ChppLink : public ::testing::Test {
protected:
    static constexpr const char* kNode = "/dev/chpp_spi";
    void SetUp() override {
        gnss_test::reset_gnss_state();
        initialize_lal_logger();
        // The node is claimed before chppTransportInit, which opens it; the path must be the one
        // stored in spi_device below.
        platform::gnss::claim_node(kNode, &chip_);
        lal_host_config_t* c = lal_get_host_config();
        memset(&c->device_cfg.data_port, 0, sizeof c->device_cfg.data_port);
        c->device_cfg.data_port.type = LAL_PORT_CHPP;
        c->device_cfg.data_port.port.chpp.spi_device = lal_config_keep_text(c, kNode);
        memset(&transport_, 0, sizeof transport_);
        transport_.linkParams.linkThreadName = "Link thread";
        transport_.linkParams.workThreadName = "Work thread";
        transport_.linkParams.fd = 0;
        // The memset left 0 here, which is a valid descriptor number, so -1 marks both as not
        // open.
        transport_.linkParams.rfd = transport_.linkParams.wfd = -1;
        chppTransportInit(&transport_, &app_);
    }
    void TearDown() override {
        // The thread runs on transport_, so it is stopped and joined before the transport is taken
        // down. Destroying a thread that is still joinable would end the process.
        if (work_.joinable()) {
            chppWorkThreadStop(&transport_);
            work_.join();
        }
        chppTransportDeinit(&transport_);
        platform::gnss::release_node(kNode);
        platform::gnss::clear_failures();
        gnss_test::reset_gnss_state();
    }
    void start_work() {
        work_ = std::thread([this] { chppWorkThreadStart(&transport_); });
    }
    uint32_t done_count() {
        // The completion count changes on another thread, so it is read under the transport's own
        // mutex.
        chppMutexLock(&transport_.mutex);
        const uint32_t n = transport_.linkSendDone;
        chppMutexUnlock(&transport_.mutex);
        return n;
    }
    // Matches whole log lines, and over all texts recorded since the fixture was built, so
    // expected counts add up through a test.
    int count(const std::string& text) const {
        const auto texts = router_.log_texts();
        return static_cast<int>(std::count(texts.begin(), texts.end(), text));
    }
    // Sends one packet and waits for its completion report.
    void send_one(uint8_t tag) {
        // The count is taken before the send; taken afterwards, it could already include this
        // packet's report and the wait would never end.
        const uint32_t before = done_count();
        uint8_t packet[4] = {tag, 1, 2, 3};
        ASSERT_EQ(chppPlatformLinkSend(&transport_.linkParams, packet, sizeof packet), CHPP_LINK_ERROR_NONE_QUEUED);
        ASSERT_TRUE(gnss_test::eventually([&] { return done_count() > before; }));
    }

    gnss_test::VendorRoot root_;
    gnss_test::RouterRecorder router_;
    ChipNode chip_;
    ChppAppState app_ = {};
    ChppTransportState transport_;
    std::thread work_;
};

TEST_F(ChppLink, OnePacketInFlightAndBusyAnswer) {
    ASSERT_GE(chip_.peer, 0);
    EXPECT_STREQ(chpp_link_type_string(&transport_.linkParams), "Link thread");
    uint8_t first[5] = {1, 2, 3, 4, 5};
    uint8_t second[3] = {9, 9, 9};
    // Nothing is written before the work thread has handled the link's first signal.
    EXPECT_EQ(chppPlatformLinkSend(&transport_.linkParams, first, sizeof first), CHPP_LINK_ERROR_NONE_QUEUED);
    EXPECT_EQ(chppPlatformLinkSend(&transport_.linkParams, second, sizeof second), CHPP_LINK_ERROR_BUSY);
    EXPECT_EQ(count("Failed to send data - link layer busy"), 1);
    std::vector<uint8_t> huge(CHPP_PLATFORM_LINK_TX_MTU_BYTES + 1, 7);
    // The link is still occupied, and that answer comes before the length check: the same packet
    // gets a different error once the link is free.
    EXPECT_EQ(chppPlatformLinkSend(&transport_.linkParams, huge.data(), huge.size()), CHPP_LINK_ERROR_BUSY);
    // Gives an unwanted write 50 ms to show up before the checks that nothing happened.
    usleep(50 * 1000);
    EXPECT_EQ(chpp_link_ready.load(), 0);
    EXPECT_EQ(done_count(), 0u);

    start_work();
    ASSERT_TRUE(gnss_test::eventually([&] { return done_count() == 1; }));
    EXPECT_EQ(transport_.lastLinkError, static_cast<uint32_t>(CHPP_LINK_ERROR_NONE_SENT));
    uint8_t got[16];
    // No waiting is needed, because completion was reported after the write. The stream has no
    // packet borders, so exactly 5 bytes also shows that the refused second packet was not sent;
    // both together would be 8.
    EXPECT_EQ(recv(chip_.peer, got, sizeof got, MSG_DONTWAIT), 5);
    EXPECT_EQ(memcmp(got, first, 5), 0);

    // Too long for the buffer: refused, never copied.
    EXPECT_EQ(chppPlatformLinkSend(&transport_.linkParams, huge.data(), huge.size()), CHPP_LINK_ERROR_UNSPECIFIED);
    // The chip's bytes reach the transport.
    const uint8_t reply[6] = {0x68, 0x43, 1, 2, 3, 4};
    ASSERT_EQ(send(chip_.peer, reply, sizeof reply, 0), 6);
    uint8_t rx[16];
    size_t n = 0;
    // A stream may deliver the reply in parts, so n gathers them until all six bytes are there.
    ASSERT_TRUE(gnss_test::eventually([&] { return (n += chppTransportTakeRx(&transport_, rx + n, sizeof rx - n)) >= 6; }));
    EXPECT_EQ(memcmp(rx, reply, 6), 0);
}

TEST_F(ChppLink, MalfunctionAfterTwentyFailuresOrTwoSeconds) {
    start_work();
    ASSERT_TRUE(gnss_test::eventually([] { return chpp_link_ready == 1; }));
    platform::gnss::fail_calls(platform::gnss::DevCall::kWrite, kNode, EIO, -1);
    // The nineteen failures must finish within two seconds, or the time rule would report a
    // malfunction before the count rule does.
    for (int i = 0; i < 19; i++) send_one(static_cast<uint8_t>(i));
    EXPECT_EQ(count("Xport send malfunction"), 0);
    EXPECT_EQ(transport_.lastLinkError, static_cast<uint32_t>(CHPP_LINK_ERROR_UNSPECIFIED));
    send_one(19);
    EXPECT_EQ(count("Xport send malfunction"), 1);
    EXPECT_EQ(count("Xport send error: 5 (Input/output error) cnt: 20"), 1);
    // Reporting the malfunction resets the run, so the next failure counts as the first of a new
    // one.
    EXPECT_EQ(num_consecutive_send_errors.load(), 0u);

    // Two failures 2000 ms apart.
    send_one(20);
    usleep(2050 * 1000);
    // This run is only two failures long, so the 2050 ms pause and not the count triggers the
    // second report.
    send_one(21);
    EXPECT_EQ(count("Xport send malfunction"), 2);

    // A write that goes through ends the run.
    send_one(22);
    platform::gnss::clear_failures();
    send_one(23);
    EXPECT_EQ(num_consecutive_send_errors.load(), 0u);
    EXPECT_EQ(transport_.lastLinkError, static_cast<uint32_t>(CHPP_LINK_ERROR_NONE_SENT));
}

}  // namespace
