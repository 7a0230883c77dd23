// SPI code load against a scripted boot loader that answers each request as it is sent
// (before the sender waits), counting chunks down and checking the CRC of what it got.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "betp/betp_crc.h"
#include "codec/osp_catalogue.h"
#include "lal/lal_codeload_protocol.h"
#include "tests/gnss_test_support.h"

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
        if (n == 0 && left == 0) {
            reply_status(14);  // exit
        } else {
            g_bl.chunks.emplace_back(left, n);
            g_bl.loaded.insert(g_bl.loaded.end(), p + 4, p + 4 + std::min<int>(n, length - 4));
            reply_status(g_bl.chunk_status);
        }
    } else if (msgid == 0x0381) {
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
    const Case cases[] = {
        {131036, {{1, 65518}, {0, 65518}}},
        {65519, {{1, 65518}, {0, 1}}},
        {10, {{0, 10}}},
    };
    for (const Case& c : cases) {
        g_bl = BootLoader{};
        std::vector<uint8_t> bytes(c.size);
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
    g_bl.reply_proto = 0;
    EXPECT_NE(spi_cl_send_patch(&item), 0);
    EXPECT_TRUE(logged("Incorrect msg! RXed proto 0 msgid 0082 [mid 130, sid 0]"));
    EXPECT_TRUE(logged("Did not receive ACK msgid 0082 [mid 130 subid 0]"));
}

}  // namespace
