/*
 * Drives the lpd_* calls against a Simulator and checks both sides: what a call returns and what
 * the simulator's files then show. The fixture builds a simulator and resets it before each test,
 * so logs, answers and injected failures do not carry over.
 */
#include <gtest/gtest.h>
#include <platform/lpd_node.h>
#include <platform/lpd_simulator.h>
#include <platform/temp_folder.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

class LpdNode : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here also skips the test body, which would otherwise use a null sim_.
        ASSERT_TRUE(root_.ok());
        sim_ = std::make_unique<platform::lpd::Simulator>(root_.path());
        sim_->reset();
    }
    platform::TempVendorRoot root_{"lpd"};
    std::unique_ptr<platform::lpd::Simulator> sim_;
};
TEST_F(LpdNode, RecordsEveryDriverCommandWithItsRecord) {
    struct Case { unsigned long request; size_t size; unsigned nr; };
    // Request numbers follow Linux's ioctl encoding of direction, size, type letter and command:
    // 0x49606c65 has size 0x960 = 2400, type 0x6c = 'l' and command 0x65 = 101.
    const Case cases[] = {
        {0x49606c65, 2400, 101}, {0x49606c66, 2400, 102}, {0x49606cca, 2400, 202},
        {0x40406ccb, 64, 203},   {0x40a86ccc, 168, 204},
    };
    int fd = lpd_open(LPD_NODE_PATH, O_RDWR);
    ASSERT_GE(fd, 0);
    for (const auto& c : cases) {
        std::vector<uint8_t> record(c.size, static_cast<uint8_t>(c.nr));
        EXPECT_EQ(lpd_ioctl(fd, c.request, record.data()), 0) << c.nr;
    }
    lpd_close(fd);
    auto log = sim_->ioctls();
    // Fatal, because the loop below indexes cases by the log's length.
    ASSERT_EQ(log.size(), 5u);
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].nr, cases[i].nr);
        EXPECT_EQ(log[i].request, cases[i].request);
        EXPECT_EQ(log[i].record, std::vector<uint8_t>(cases[i].size, static_cast<uint8_t>(cases[i].nr)));
    }
}

TEST_F(LpdNode, RefusesMismatchedSizesAndUnknownCommands) {
    int fd = lpd_open(LPD_NODE_PATH, O_RDWR);
    uint8_t buf[2400] = {};
    EXPECT_EQ(lpd_ioctl(fd, 0x40406c65, buf), -1);  // stop with a 64-byte size
    EXPECT_EQ(lpd_ioctl(fd, 0x40406c01, buf), -1);  // no such command
    EXPECT_EQ(lpd_ioctl(fd, 0x40406d65, buf), -1);  // wrong type letter
    lpd_close(fd);
    EXPECT_TRUE(sim_->ioctls().empty());
}

TEST_F(LpdNode, ReadBackFillsTheCallersRecord) {
    std::vector<uint8_t> answer(64);
    // Non-zero bytes at scattered places expose a shifted or partial copy.
    answer[4] = 1;
    answer[28] = 7;
    answer[35] = 4; answer[36] = 3; answer[37] = 2; answer[38] = 1;
    sim_->set_readback(answer);
    int fd = lpd_open(LPD_NODE_PATH, O_RDWR);
    uint8_t record[64] = {};
    ASSERT_EQ(lpd_ioctl(fd, 0x40406ccd, record), 0);
    lpd_close(fd);
    EXPECT_EQ(std::vector<uint8_t>(record, record + 64), answer);
}

TEST_F(LpdNode, InjectedFailures) {
    sim_->fail("203", -22);
    int fd = lpd_open(LPD_NODE_PATH, O_RDWR);
    uint8_t record[64] = {};
    // The failure is keyed by command number, 0xcb = 203, and its value comes back unchanged;
    // command 204 still succeeds. An injected "open" failure instead returns -1 with the value in
    // errno.
    EXPECT_EQ(lpd_ioctl(fd, 0x40406ccb, record), -22);
    EXPECT_EQ(lpd_ioctl(fd, 0x40a86ccc, std::vector<uint8_t>(168).data()), 0);
    sim_->fail("mmap", ENOMEM);
    EXPECT_EQ(lpd_mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
    lpd_close(fd);
    sim_->fail("open", ENOENT);
    EXPECT_EQ(lpd_open(LPD_NODE_PATH, O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    sim_->clear_failures();
    fd = lpd_open(LPD_NODE_PATH, O_RDWR);
    EXPECT_GE(fd, 0);
    lpd_close(fd);
}

TEST_F(LpdNode, SharedMappingIsTheDriverMemory) {
    int fd = lpd_open(LPD_NODE_PATH, O_RDWR);
    void* p = lpd_mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 4096);
    ASSERT_NE(p, MAP_FAILED);
    // Byte 4 of a mapping that starts at 4096 is byte 4100 of the node, where memory() looks
    // below.
    std::memcpy(static_cast<uint8_t*>(p) + 4, "\x30\x20\x10\x40", 4);
    lpd_munmap(p, 8192);
    // Offset 100 is not a multiple of the page size; the next call starts 4096 bytes before the
    // end and would run 4096 past it.
    EXPECT_EQ(lpd_mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 100), MAP_FAILED);
    EXPECT_EQ(lpd_mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, LPD_MEMORY_SIZE - 4096), MAP_FAILED);
    lpd_close(fd);
    EXPECT_EQ(sim_->memory(4100, 4), (std::vector<uint8_t>{0x30, 0x20, 0x10, 0x40}));
}

}  // namespace
