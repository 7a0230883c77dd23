// SPI code load against a scripted boot loader that answers each request as it is sent
// (before the sender waits), counting chunks down and checking the CRC of what it got.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "codec/osp_catalogue.h"
#include "codeload/lal_codeload_protocol.h"
#include "tests/gnss_test_support.h"
#include "util/betp_crc.h"

namespace {

// The boot loader: records each chunk's countdown and length and the bytes it was given.
struct BootLoader {
    std::vector<std::pair<int, int>> chunks;  // chunks still to come, length
    std::vector<uint8_t> loaded;
    std::vector<uint16_t> requests;
    uint16_t chunk_status = 0;
    bool wrong_crc = false;
    unsigned reply_proto = KAXO_PARSER_BOOTLOADER;
} g_bl;

void reply_status(uint16_t status) {
    // The status is the second 16-bit word. The reply enters the receive function from inside the
    // send call, so the code under test has to cope with an answer that arrives before it starts
    // to wait.
    const uint16_t payload[2] = {0, status};
    spi_codeload_rx(payload, 4, g_bl.reply_proto, 0x0082);
}

int boot_loader(const void* data, int length, unsigned, uint16_t msgid) {
    const auto* p = static_cast<const uint8_t*>(data);
    g_bl.requests.push_back(msgid);
    if (msgid == 0x4735) {
        reply_status(0);
    } else if (msgid == 0x5035) {
        uint16_t left, n;
        memcpy(&left, p, 2);
        memcpy(&n, p + 2, 2);
        // The last real chunk also has a countdown of 0, so the length must be 0 as well for this
        // to be the exit request. Its reply is 14, which the log shows as 0e.
        if (n == 0 && left == 0) {
            reply_status(14);  // exit
        } else {
            g_bl.chunks.emplace_back(left, n);
            // The copy is limited by the message's real length less its four header bytes, so a
            // length field that claims too much cannot cause a read past the end.
            g_bl.loaded.insert(g_bl.loaded.end(), p + 4, p + 4 + std::min<int>(n, length - 4));
            reply_status(g_bl.chunk_status);
        }
    } else if (msgid == 0x0381) {
        // Computed over the bytes that actually arrived, so a lost, repeated or reordered chunk
        // gives a CRC that disagrees with the sender's. Flipping one bit is enough to force the
        // failing case.
        uint32_t crc = crc32_finalize(crc32_update(0xFFFFFFFFu, g_bl.loaded.data(), g_bl.loaded.size()));
        if (g_bl.wrong_crc) crc ^= 1;
        spi_codeload_rx(&crc, 4, g_bl.reply_proto, 0x0382);
    }
    return 1;
}

class SpiCodeload : public ::testing::Test {
protected:
    void SetUp() override {
        gnss_test::reset_gnss_state();
        initialize_lal_logger();
        // The loader is a global, so each test starts from a new one; otherwise a status or
        // protocol set by an earlier test would carry over. The sender is installed last, once
        // there is clean state to record into.
        g_bl = BootLoader{};
        codeload_set_sender(boot_loader);
    }
    void TearDown() override {
        codeload_set_sender(nullptr);
        gnss_test::reset_gnss_state();
    }
    bool logged(const std::string& text) const {
        auto t = router_.log_texts();
        return std::find(t.begin(), t.end(), text) != t.end();
    }
    gnss_test::RouterRecorder router_;
};

// For a buffer item the path field carries the address of the bytes. The item only borrows them,
// so the vector must outlive the send and must not be resized meanwhile.
codeload_patch_t buffer_item(std::vector<uint8_t>& bytes) {
    codeload_patch_t item = {};
    item.kind = CODELOAD_KIND_BUFFER;
    item.size = static_cast<uint32_t>(bytes.size());
    item.address = 0x1000;
    item.path = reinterpret_cast<char*>(bytes.data());
    return item;
}

TEST_F(SpiCodeload, ChunksCountDownAndTheCrcIsChecked) {
    struct Case {
        size_t size;
        std::vector<std::pair<int, int>> chunks;
    };
    // A chunk carries at most 65518 bytes, and the first number is how many chunks follow it.
    // 131036 is exactly two full chunks, with no empty third one; 65519 is one full chunk and one
    // of a single byte.
    const Case cases[] = {
        {131036, {{1, 65518}, {0, 65518}}},
        {65519, {{1, 65518}, {0, 1}}},
        {10, {{0, 10}}},
    };
    for (const Case& c : cases) {
        g_bl = BootLoader{};
        std::vector<uint8_t> bytes(c.size);
        // The shifted term changes the pattern every 512 bytes. Without it the bytes would repeat
        // every 256, and a misplaced stretch could go unnoticed.
        for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
        codeload_patch_t item = buffer_item(bytes);
        EXPECT_EQ(spi_cl_send_patch(&item), 0) << c.size;
        EXPECT_EQ(g_bl.chunks, c.chunks) << c.size;
        EXPECT_EQ(g_bl.loaded, bytes) << c.size;
    }
    EXPECT_TRUE(logged("patch crc validated"));

    std::vector<uint8_t> bytes(100, 7);
    codeload_patch_t item = buffer_item(bytes);
    g_bl = BootLoader{};
    g_bl.wrong_crc = true;
    EXPECT_NE(spi_cl_send_patch(&item), 0);
    EXPECT_TRUE(logged("patch crc check failed"));
}

TEST_F(SpiCodeload, ChunkStatusThirteenIsAnAckAndOneSendsTheExitRequest) {
    std::vector<uint8_t> bytes(100, 7);
    codeload_patch_t item = buffer_item(bytes);
    g_bl.chunk_status = 13;
    EXPECT_EQ(spi_cl_send_patch(&item), 0);
    // Replaces the whole loader so that the recorded requests below belong to the second send
    // alone.
    g_bl = BootLoader{};
    g_bl.chunk_status = 1;
    EXPECT_NE(spi_cl_send_patch(&item), 0);
    EXPECT_TRUE(logged("CL handle_acktype_payload_resp: 01"));
    const std::vector<uint16_t> sent = {0x4735, 0x5035, 0x5035};  // enter, the chunk, the exit request
    EXPECT_EQ(g_bl.requests, sent);
    EXPECT_TRUE(logged("success: handle_exit_codeload: 0e"));
}

TEST_F(SpiCodeload, AReplyOfAnotherProtocolIsIgnoredUntilTheTimeOut) {
    std::vector<uint8_t> bytes(10, 7);
    codeload_patch_t item = buffer_item(bytes);
    // The reply to the very first request already carries the wrong protocol, so the load gives up
    // there after its waiting time. The log splits the message id into bytes: 0x0082 has the low
    // byte 130 and the high byte 0.
    g_bl.reply_proto = 0;
    EXPECT_NE(spi_cl_send_patch(&item), 0);
    EXPECT_TRUE(logged("Incorrect msg! RXed proto 0 msgid 0082 [mid 130, sid 0]"));
    EXPECT_TRUE(logged("Did not receive ACK msgid 0082 [mid 130 subid 0]"));
}

}  // namespace

// UART code load on a pty data port against a scripted boot loader.
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <map>

#include "codeload/lal_codeload.h"
#include "config/lal_config.h"
#include "lal/lal_state.h"
#include "lal/lal_state_internal.h"
#include "tests/codeload_test_support.h"
#include "tests/xport_test_support.h"

namespace {

using gnss_test::configure_uart_chip;

struct UartLoader {
    std::mutex mutex;
    std::vector<uint8_t> baud_indexes;
    std::map<uint32_t, uint8_t> memory;
    uint32_t next_address = 0;
    uint32_t entry = 0;
    speed_t speed_at_execute = 0;
    bool executed = false;
    uint16_t silent_id = 0;  // no reply to this request
    uint16_t nack_id = 0;    // a NACK to this request
} g_ul;

// Returns 0 when there is no connection or its handle is not a terminal, a value that matches none
// of the speeds the tests expect.
speed_t device_speed() {
    xport_connection_t* c = XPORT_GetXPortConnection(lal_get_device_xport());
    termios tio;
    if (!c || tcgetattr(c->ops.get_handle(c), &tio) != 0) return 0;
    return cfgetospeed(&tio);
}

int uart_loader(const void* data, int length, unsigned, uint16_t msgid) {
    const auto* p = static_cast<const uint8_t*>(data);
    // The loader may be called from the load's thread while the test reads the records, hence the
    // lock. It is a unique_lock because it has to be released before each reply: uart_codeload_rx
    // runs the code under test, which should not be entered with the lock held.
    std::unique_lock<std::mutex> lock(g_ul.mutex);
    if (msgid == g_ul.silent_id) return 1;
    const uint16_t ack = msgid == g_ul.nack_id ? 0x0000 : 0x0100;
    switch (msgid) {
        case 0x5300: g_ul.baud_indexes.push_back(p[0]); break;
        case 0x4735: memcpy(&g_ul.next_address, p, 4); return 1;  // no reply
        // Bytes go to the address set by the last 0x4735 request, and that address is not moved on
        // here. A patch in several chunks therefore ends up complete only if the sender sets the
        // address again before each chunk. In the reply the first byte is 1 for an acknowledgement
        // and 0 for a refusal, and the second byte, 7, appears in the refusal's log line.
        case 0x5035: {
            uint16_t n;
            memcpy(&n, p + 2, 2);
            for (int i = 0; i < n && 4 + i < length; i++) g_ul.memory[g_ul.next_address + static_cast<uint32_t>(i)] = p[4 + i];
            const uint8_t reply[5] = {static_cast<uint8_t>(msgid == g_ul.nack_id ? 0 : 1), 7, 0, 0, 0};
            lock.unlock();
            uart_codeload_rx(reply, 5, KAXO_PARSER_BOOTLOADER, msgid);
            return 1;
        }
        case 0x4558:
            memcpy(&g_ul.entry, p, 4);
            // The speed is noted at this moment because the test sets the port back to the running
            // rate afterwards.
            g_ul.speed_at_execute = device_speed();
            g_ul.executed = true;
            break;
        default: break;
    }
    lock.unlock();
    uart_codeload_rx(&ack, 2, KAXO_PARSER_BOOTLOADER, msgid);
    return 1;
}

class UartCodeload : public ::testing::Test {
protected:
    void SetUp() override {
        gnss_test::reset_gnss_state();
        initialize_lal_logger();
        codeload_set_sender(uart_loader);
        configure_uart_chip(root_, std::string(70000, 'u'));
        block_.structureSize = LAL_CHIPCFG_SIZE;
        // The global points into the fixture itself, so TearDown has to clear it before the
        // fixture is destroyed.
        pLALchipcfg = &block_;
    }
    void TearDown() override {
        lal_codeload_shutdown();  // what an aborted run leaves for the next attempt
        lal_device_disconnect();
        codeload_set_sender(nullptr);
        pLALchipcfg = nullptr;
        gnss_test::reset_gnss_state();
    }
    // Runs one load at `patch_baud`; true when it ended with a verdict.
    bool run(int patch_baud, int timeout_ms = 3000) {
        {
            // Clears what the last load recorded but leaves silent_id and nack_id alone, since
            // tests set them before calling run.
            std::lock_guard<std::mutex> lock(g_ul.mutex);
            g_ul.baud_indexes.clear();
            g_ul.memory.clear();
            g_ul.executed = false;
        }
        lal_get_host_config()->device_cfg.data_port.port.uart.patch_baud = patch_baud;
        if (!lal_get_device_xport() && !lal_open_device_port()) return false;
        // Log lines pile up over the fixture's life, so a load has ended when the count rises
        // above this starting value. It is read before the start so that a quick verdict is not
        // missed. A false result means that the port did not open or that no verdict came in time.
        const size_t verdicts = this->verdicts();
        lal_codeload_init();
        lal_codeload_load(true, true);
        uart_codeload_start();
        return gnss_test::wait_until([&] { return this->verdicts() > verdicts; }, timeout_ms);
    }
    bool logged(const std::string& text) const {
        auto t = router_.log_texts();
        return std::find(t.begin(), t.end(), text) != t.end();
    }
    size_t verdicts() const {
        auto t = router_.log_texts();
        return static_cast<size_t>(std::count(t.begin(), t.end(), std::string("Forcing Operational State"))) +
               failures();
    }
    size_t failures() const {
        auto t = router_.log_texts();
        return static_cast<size_t>(std::count(t.begin(), t.end(), std::string("Codeload failed")));
    }
    std::string memory(uint32_t address, size_t n) {
        std::lock_guard<std::mutex> lock(g_ul.mutex);
        std::string out;
        for (size_t i = 0; i < n; i++) {
            auto it = g_ul.memory.find(address + static_cast<uint32_t>(i));
            // An address that was never written reads as a zero byte, the same as a zero that was
            // loaded.
            out += it == g_ul.memory.end() ? '\0' : static_cast<char>(it->second);
        }
        return out;
    }

    lal_chipcfg_t block_ = {};
    // Declared before the port, whose constructor takes it: members are built in this order and
    // destroyed in the reverse one.
    gnss_test::VendorRoot root_;
    gnss_test::PtyPort port_{root_, "/dev/ttyGNSS1"};
    gnss_test::RouterRecorder router_;
};

TEST_F(UartCodeload, LoadsThePatchAndBlockAtTheLoadingRateThenRuns) {
    struct Case {
        int patch_baud;
        uint8_t index;
        speed_t speed;  // of the port while loading
    };
    const Case cases[] = {{2000000, 9, B2000000}, {57600, 4, B460800}, {4000000, 13, B460800}};
    for (const Case& c : cases) {
        g_ul.silent_id = g_ul.nack_id = 0;
        ASSERT_TRUE(run(c.patch_baud)) << c.patch_baud;
        EXPECT_EQ(failures(), 0u) << c.patch_baud;
        // Held to the end of the pass through the loop. memory() takes the same mutex, which
        // cannot be locked twice by one thread, so it is called only after the loop.
        std::lock_guard<std::mutex> lock(g_ul.mutex);
        EXPECT_EQ(g_ul.baud_indexes, std::vector<uint8_t>{c.index}) << c.patch_baud;
        EXPECT_EQ(g_ul.speed_at_execute, c.speed) << c.patch_baud;
        EXPECT_EQ(g_ul.entry, 0x4000u);
        // Back to the running rate for the next case.
        xport_connection_t* conn = XPORT_GetXPortConnection(lal_get_device_xport());
        xport_uart_set_rate(conn, 460800);
    }
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 70000
    // characters.
    EXPECT_TRUE(memory(0x100, 70000) == std::string(70000, 'u'));  // across two chunks
    // The length is given because the text contains zero bytes. Read with the low byte first, the
    // four bytes are 0x360, or 864.
    EXPECT_EQ(memory(gnss_test::kChipcfgAddress, 4), std::string("\x60\x03\0\0", 4));  // the block's structure size
    EXPECT_EQ(device_speed(), static_cast<speed_t>(B460800));
}

TEST_F(UartCodeload, ANackOrSilenceEndsInCodeloadFailed) {
    g_ul.nack_id = 0x5035;
    ASSERT_TRUE(run(921600));
    EXPECT_EQ(failures(), 1u);
    EXPECT_TRUE(logged("CL NACK2: 07"));
    g_ul.nack_id = 0;
    g_ul.silent_id = 0x7242;
    // A silent request fails only after its waiting time has run out, so this run gets longer than
    // the default. The logged pair is the id's low and high byte: 0x42 is 66 and 0x72 is 114.
    ASSERT_TRUE(run(921600, 5000));
    EXPECT_TRUE(logged("Did not receive ACK msgid 7242 [mid 66 subid 114]"));
    EXPECT_FALSE(g_ul.executed);
    EXPECT_EQ(failures(), 2u);

    // Aborted while it waits: the thread ends without a verdict.
    g_ul.silent_id = 0x4265;
    // The short limit makes run return while the load still waits for the missing reply, so that
    // the abort lands in the middle of the wait. The two earlier failures are already counted,
    // hence the check below for more than 2 verdicts.
    EXPECT_FALSE(run(921600, 300));
    uart_codeload_abort();
    EXPECT_FALSE(gnss_test::wait_until([&] { return verdicts() > 2; }, 3500));
    EXPECT_TRUE(logged("Codeload previously aborted"));
    g_ul.silent_id = 0;
}

}  // namespace

// SPI start on the simulated SPI device: reset or power-on by the reset count, and an empty
// list declares the chip operational without a thread.
#include <platform/gnss_sim_chip.h>

namespace {

TEST(SpiCodeloadStart, ResetsOrPowersOnByTheResetCount) {
    struct Case {
        uint32_t hw_resets_before;  // hardware resets already counted
        int power_ons;              // after create (one) and start
        uint32_t hw_resets;
    };
    // Opening the port powers the chip on once. With no resets counted, the start powers it on
    // again, making 2 and 0 resets; with 2 resets counted, it does a third reset and leaves the
    // power-ons at 1.
    const Case cases[] = {{0, 2, 0}, {2, 1, 3}};
    for (const Case& c : cases) {
        gnss_test::VendorRoot root;
        gnss_test::reset_gnss_state();
        gnss_test::RouterRecorder router;
        initialize_lal_logger();
        platform::gnss::SimSpiDevice spi("/dev/gnss_spi");
        lal_device_config_t& dev = lal_get_host_config()->device_cfg;
        dev.type = 14;
        dev.data_port.type = LAL_PORT_SPI;
        dev.data_port.port.spi.device = "/dev/gnss_spi";
        // With no patches the start finishes within the call, so the log can be checked right
        // after it without waiting.
        dev.num_patches = 0;
        ASSERT_TRUE(lal_open_device_port());
        xport_connection_t* conn = XPORT_GetXPortConnection(lal_get_device_xport());
        for (uint32_t i = 0; i < c.hw_resets_before; i++) xport_zeldrv_spi_hw_reset(conn);
        lal_codeload_init();
        spi_codeload_start();
        EXPECT_EQ(spi.power_ons(), c.power_ons) << c.hw_resets_before;
        EXPECT_EQ(spi.hw_resets(), c.hw_resets) << c.hw_resets_before;
        auto texts = router.log_texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), "SPI codeload patch list empty"), texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Forcing Operational State"), texts.end());
        // Done at the end of each pass, while the simulated device, a local of the loop body,
        // still exists.
        lal_device_disconnect();
        gnss_test::reset_gnss_state();
    }
}

}  // namespace
