// The log clients: the file writer's size limits, rotation, reopen and a file read back with
// openssl and Python; the encrypted remote-log client's one peer.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <platform/log_capture.h>
#include <platform/paths.h>

#include "tests/gnss_test_support.h"
#include "tests/log_stream_support.h"
#include "tests/xport_test_support.h"
#include "util/config_mgr.h"
#include "util/log/lal_log.h"
#include "util/log/lal_log_key.h"
#include "util/xport/log_clients.h"
#include "util/xport/xport.h"

namespace {

using gnss_test::Bytes;
using gnss_test::wait_until;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr char kLogPath[] = "/data/vendor/gps/gnss_log.bin";

class LogClients : public ::testing::Test {
protected:
    void SetUp() override {
        gnss_test::reset_gnss_state();
        lal_log_key_reset();
        initialize_lal_logger();
        root_.mkdirs("/data/vendor/gps");
        key_ = gnss_test::test_log_key();
    }
    void TearDown() override { gnss_test::reset_gnss_state(); }

    std::string host(const std::string& device_path) const { return root_.host(device_path); }
    bool logged(const std::string& text) const {
        auto texts = router_.log_texts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    xport_connection_t* writer(uint64_t file_size, uint64_t total, uint16_t count) {
        return XPORT_CreateFileWriterClient(kLogPath, 0, file_size, total, count, key_.data(), 32);
    }
    // What the reading tool gets back from a log file (openssl decrypts, Python inflates).
    Bytes read_back(const std::string& device_path) {
        const std::string out = host(device_path) + ".plain";
        gnss_test::run_text("/usr/bin/python3 " + std::string(VENDOR_SOURCE_DIR) +
                            "/gnss_core/orvo_host/tests/log_stream_peer.py " + gnss_test::to_hex(key_) + " " +
                            host(device_path) + " " + out);
        return gnss_test::read_file(out);
    }

    gnss_test::VendorRoot root_;
    gnss_test::RouterRecorder router_;
    Bytes key_;
};

TEST_F(LogClients, SizeLimitsKeepTheTotal) {
    struct Case {
        uint64_t file_size, total;
        uint16_t count;
        file_writer_limits_t expected;
    };
    const Case cases[] = {
        {256 * kMiB, 1024 * kMiB, 2, {256 * kMiB, 1024 * kMiB, 2}},  // 3 files fit: unchanged
        {256 * kMiB, 100 * kMiB, 2, {25 * kMiB, 100 * kMiB, 3}},     // count raised to 3, 4 files of 25 MiB
        {1 * kMiB, 10 * kMiB, 2000, {10 * kMiB / 1024, 10 * kMiB, 1023}},  // count capped
        {UINT64_MAX, 8 * kMiB, 5, {8 * kMiB / 6, 8 * kMiB, 5}},  // no overflow in the product
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        xport_connection_t* conn = writer(c.file_size, c.total, c.count);
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(conn->kind, XPORT_KIND_LOG_CLIENT);
        const file_writer_limits_t got = xport_file_writer_limits(conn);
        EXPECT_EQ(got.max_file_size, c.expected.max_file_size);
        EXPECT_EQ(got.max_total_size, c.expected.max_total_size);
        EXPECT_EQ(got.file_count, c.expected.file_count);
        conn->ops.destroy(conn);
    }
    // An update adjusts the same way but leaves the count alone.
    xport_connection_t* conn = writer(kMiB, 10 * kMiB, 2);
    XPORT_UpdateFileWriterClient(conn, 0, 256 * kMiB, 100 * kMiB, 1);
    const file_writer_limits_t got = xport_file_writer_limits(conn);
    EXPECT_EQ(got.file_count, 1);
    EXPECT_EQ(got.max_file_size, 50 * kMiB);
    conn->ops.destroy(conn);
    EXPECT_EQ(router_.icd_hash_requests(), 5);
}

TEST_F(LogClients, RotationKeepsCountPlusOneFilesWithTheHeaderFirst) {
    root_.write(std::string(kLogPath) + ".1", "one");
    root_.write(std::string(kLogPath) + ".2", "two");  // the oldest: gone after the rotation
    const auto frames = gnss_test::realistic_log_frames(40);
    xport_connection_t* conn = writer(4096, 1024 * kMiB, 2);
    xport_t* handle = XPORT_Init(nullptr, nullptr, conn);
    // Write until the file rotates once: the position counts the encrypted bytes written.
    Bytes before_rotation = gnss_test::catalogue_header_frame(), after_rotation;
    bool rotated = false;
    for (int round = 0; round < 200 && !rotated; round++) {
        for (const Bytes& f : frames) {
            ASSERT_TRUE(XPORT_TX_Data(handle, f.data(), static_cast<int>(f.size())));
            rotated = gnss_test::read_file(host(kLogPath) + ".2") == Bytes{'o', 'n', 'e'};
            (rotated ? after_rotation : before_rotation).insert((rotated ? after_rotation : before_rotation).end(),
                                                                f.begin(), f.end());
            if (rotated) break;
        }
    }
    ASSERT_TRUE(rotated);
    XPORT_Destroy(handle);  // flushes the last block
    EXPECT_FALSE(access(host(std::string(kLogPath) + ".3").c_str(), F_OK) == 0);
    // The previous file, complete, is path.1; the new one starts with the header.
    EXPECT_EQ(read_back(std::string(kLogPath) + ".1"), before_rotation);
    Bytes expected_new = gnss_test::catalogue_header_frame();
    expected_new.insert(expected_new.end(), after_rotation.begin(), after_rotation.end());
    EXPECT_EQ(read_back(kLogPath), expected_new);
}

TEST_F(LogClients, FileReadsBackExactlyAndReopenStartsANewFile) {
    const auto frames = gnss_test::realistic_log_frames(500);
    xport_connection_t* conn = writer(64 * kMiB, 1024 * kMiB, 2);
    xport_t* handle = XPORT_Init(nullptr, nullptr, conn);
    Bytes expected = gnss_test::catalogue_header_frame();
    for (size_t i = 0; i < frames.size(); i++) {
        ASSERT_TRUE(XPORT_TX_Data(handle, frames[i].data(), static_cast<int>(frames[i].size())));
        expected.insert(expected.end(), frames[i].begin(), frames[i].end());
        if (i == 250) conn->ops.flush(conn);
    }
    conn->ops.flush(conn);
    EXPECT_EQ(read_back(kLogPath), expected);

    // Moved away by a log collector: the next write reopens the path and starts with the header.
    ASSERT_EQ(rename(host(kLogPath).c_str(), host(std::string(kLogPath) + ".collected").c_str()), 0);
    EXPECT_EQ(XPORT_ReopenFileWriterClient(conn), 1);
    ASSERT_TRUE(XPORT_TX_Data(handle, frames[0].data(), static_cast<int>(frames[0].size())));
    XPORT_Destroy(handle);
    Bytes reopened = gnss_test::catalogue_header_frame();
    reopened.insert(reopened.end(), frames[0].begin(), frames[0].end());
    EXPECT_EQ(read_back(kLogPath), reopened);
}

TEST_F(LogClients, WithoutAKeyTheEncryptedChannelsStayClosed) {
    EXPECT_EQ(XPORT_CreateFileWriterClient(kLogPath, 0, kMiB, 10 * kMiB, 2, nullptr, 0), nullptr);
    EXPECT_EQ(XPORT_CreateEncryptedTCPServerClient(nullptr, 0), nullptr);
    int said = 0;
    for (const auto& t : router_.log_texts()) said += t.find("no log key, encrypted log channels stay closed") != std::string::npos;
    EXPECT_EQ(said, 1);
    EXPECT_NE(access(host(kLogPath).c_str(), F_OK), 0);

    uint8_t key[32];
    EXPECT_EQ(lal_log_key_read(key), 0);
    gnss_test::install_test_log_key();
    ASSERT_EQ(lal_log_key_read(key), 1);
    EXPECT_EQ(Bytes(key, key + 32), key_);
    for (const char* bad : {"", "00", "zz00000000000000000000000000000000000000000000000000000000000000",
                            "0000000000000000000000000000000000000000000000000000000000000000 x"})
        EXPECT_EQ(lal_log_key_parse(bad, strlen(bad), key), 0) << bad;
}

TEST_F(LogClients, UnwritableFolderIsLoggedNotFatal) {
    EXPECT_EQ(XPORT_CreateFileWriterClient("/data/vendor/missing/log.bin", 0, kMiB, 10 * kMiB, 2, key_.data(), 32),
              nullptr);
    EXPECT_TRUE(logged("Unable to open file:/data/vendor/missing/log.bin errno:2"));
}

int connect_local(const std::string& port) { return exTcpConnect("127.0.0.1", port.c_str(), nullptr, nullptr); }

TEST_F(LogClients, RemoteLogServesOnePeerAndReplacesIt) {
    const std::string port = std::to_string(gnss_test::free_tcp_port());
    config_replace_db("encrypted_tcp_server_port", port.c_str(), 0);
    xport_connection_t* conn = XPORT_CreateEncryptedTCPServerClient(key_.data(), 32);
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(wait_until([&] { return logged("create_tcp_server: created remote logging server on port " + port); }));
    ASSERT_TRUE(wait_until([&] {
        for (const auto& t : router_.log_texts())
            if (t.rfind("LAL TCP Server - listening", 0) == 0) return true;
        return false;
    }));

    // Each accepted peer ends its set-up with "done" (the handles are not compared: the
    // second may reuse the freed first one's memory).
    const auto set_up = [&](int n) {
        return wait_until([&] {
            const auto t = router_.log_texts();
            return std::count(t.begin(), t.end(), "QmnRemoteConnectionCb: done") >= n;
        });
    };
    const int first = connect_local(port);
    ASSERT_TRUE(set_up(1));
    ASSERT_NE(xport_remote_log_peer(), nullptr);
    const int second = connect_local(port);
    ASSERT_TRUE(set_up(2));
    EXPECT_TRUE(logged("QmnRemoteConnectionCb: only one concurrent remote logging connection supported; disconnect first."));
    char c;
    EXPECT_EQ(read(first, &c, 1), 0);  // the first peer was closed
    close(first);
    // The replacement destroyed the first peer (its receive thread, and so its late
    // disconnect, ended) before the second became the peer: the second stays connected.
    ASSERT_NE(xport_remote_log_peer(), nullptr);

    // The stream reaches the peer in whole encrypted units.
    const auto frames = gnss_test::realistic_log_frames(20);
    for (const Bytes& f : frames) EXPECT_EQ(conn->ops.send(conn, f.data(), static_cast<int>(f.size())), static_cast<int>(f.size()));
    conn->ops.flush(conn);
    Bytes got(8192);
    size_t have = 0;
    wait_until([&] {
        const ssize_t n = recv(second, got.data() + have, got.size() - have, MSG_DONTWAIT);
        if (n > 0) have += static_cast<size_t>(n);
        return have > 0 && have % 32 == 0 && n <= 0;
    });
    EXPECT_GT(have, 0u);
    EXPECT_EQ(have % 32, 0u);

    close(second);
    ASSERT_TRUE(wait_until([] { return xport_remote_log_peer() == nullptr; }));
    // The switches go off after the peer is taken away.
    ASSERT_TRUE(wait_until([&] { return router_.switches().size() >= 8; }));
    const std::vector<std::string> expected_switches = {"debug:1", "memdump:1", "debug:0", "memdump:0", "debug:1",
                                                        "memdump:1", "debug:0", "memdump:0"};
    EXPECT_EQ(router_.switches(), expected_switches);
    EXPECT_TRUE(wait_until([&] { return router_.icd_hash_requests() >= 2; }));  // asked after each peer is set
    EXPECT_EQ(router_.icd_hash_requests(), 2);
    conn->ops.destroy(conn);
}

TEST_F(LogClients, ARemoteLogPeerThatStopsReadingCostsOnlyItsConnection) {
    const std::string port = std::to_string(gnss_test::free_tcp_port());
    config_replace_db("encrypted_tcp_server_port", port.c_str(), 0);
    xport_connection_t* conn = XPORT_CreateEncryptedTCPServerClient(key_.data(), 32);
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(wait_until([&] {
        for (const auto& t : router_.log_texts())
            if (t.rfind("LAL TCP Server - listening", 0) == 0) return true;
        return false;
    }));
    const int silent = connect_local(port);  // never reads
    ASSERT_TRUE(wait_until([] { return xport_remote_log_peer() != nullptr; }));

    // Incompressible data fills the socket buffers quickly; the sender never blocks on them.
    // Each send is bounded, not the whole loop: a sanitizer build on a loaded machine takes
    // seconds per encrypted 64 KiB, while a send that blocked on the peer would never return.
    Bytes noise(64 * 1024);
    uint32_t x = 99;
    for (auto& b : noise) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    std::chrono::steady_clock::duration longest{};
    int i = 0;
    for (; i < 4096 && xport_remote_log_peer(); i++) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(conn->ops.send(conn, noise.data(), static_cast<int>(noise.size())), static_cast<int>(noise.size()));
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
    }
    EXPECT_EQ(xport_remote_log_peer(), nullptr);
    EXPECT_LT(longest, std::chrono::seconds(30));
    EXPECT_TRUE(logged("io_worker_tx: disconnected event delivered"));
    // Writing on without a peer costs nothing and reports the full length.
    EXPECT_EQ(conn->ops.send(conn, noise.data(), 100), 100);
    close(silent);
    conn->ops.destroy(conn);
}

}  // namespace
