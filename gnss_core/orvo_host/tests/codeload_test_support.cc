/*
 * Joins the code under test to a simulated boot loader: it fills the global host configuration and
 * patch file, provides the descriptor the simulator works on, and reads back what the simulator
 * holds. The UART and SPI set-ups share one helper and differ only in the data port they add.
 * PtyPort stands in for a serial line, while NodeRelay pumps bytes on a background thread so that
 * one simulator descriptor lasts across reopens of the node. BootLoaderSim then answers questions
 * about the loaded memory and the requests received.
 */
#include "tests/codeload_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "codec/osp_catalogue.h"
#include "codeload/lal_codeload.h"
#include "config/lal_config.h"

namespace gnss_test {

// Keeps only a reference to the node, and the detached thread goes on using both it and this
// object, so both must outlive the thread.
NodeRelay::NodeRelay(const platform::gnss::SimChipNode& node) : node_(node) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0);
    thread_ = std::thread([this] { run(); });
    thread_.detach();
}

namespace {

// Writes all of `n` bytes; false when the descriptor fails.
bool write_all(int fd, const uint8_t* p, ssize_t n) {
    // A stream write may take fewer bytes than asked: with n at 10 and w at 4, the next round
    // sends the remaining 6 from p + 4. A result of 0 counts as failure, so the loop cannot spin
    // without progress.
    while (n > 0) {
        const ssize_t w = write(fd, p, static_cast<size_t>(n));
        if (w <= 0) return false;
        p += w;
        n -= w;
    }
    return true;
}

}  // namespace

void NodeRelay::run() {
    int seen = -1;    // the node end last taken
    int current = -1;  // our copy of it
    std::vector<uint8_t> buffer(1 << 16);
    for (;;) {
        const int peer = node_.peer();
        if (peer != seen) {
            if (current >= 0) close(current);
            // The relay reads and closes a duplicate, so closing it leaves the node's own
            // descriptor number open.
            current = peer >= 0 ? dup(peer) : -1;
            seen = peer;
        }
        pollfd fds[2] = {{ends_[1], POLLIN, 0}, {current, POLLIN, 0}};
        // The 10 ms limit makes the loop ask for the peer again even when no bytes arrive, which
        // is how a reopened node is noticed.
        if (poll(fds, current >= 0 ? 2 : 1, 10) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = read(ends_[1], buffer.data(), buffer.size());
            if (n <= 0) return;  // the simulator left
            // With no node end open, bytes from the simulator are dropped rather than queued for
            // the next open.
            if (current >= 0) write_all(current, buffer.data(), n);
        }
        // Hang-up and error also lead to the read, since its result of 0 or less is what releases
        // the copy.
        if (current >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = read(current, buffer.data(), buffer.size());
            if (n > 0) {
                write_all(ends_[1], buffer.data(), n);
            } else {
                close(current);  // the library closed it: wait for its next open
                current = -1;
                // -2 is neither a descriptor nor the -1 of a closed node, so the next round takes
                // up the peer again even if its number is unchanged.
                seen = -2;
            }
        }
    }
}

// The line must be granted and unlocked before anyone can open it through the link. symlink fails
// on an existing name, so a root takes one PtyPort for each device path.
PtyPort::PtyPort(const VendorRoot& root, const std::string& device_path) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(grantpt(master_), 0);
    EXPECT_EQ(unlockpt(master_), 0);
    root.mkdirs(device_path.substr(0, device_path.rfind('/')));
    EXPECT_EQ(symlink(ptsname(master_), root.host(device_path).c_str()), 0);
}

PtyPort::~PtyPort() {
    if (master_ >= 0) close(master_);
}

std::string info_record(const std::string& text) {
    std::string r = text;
    // resize also cuts a longer text, so the record has its fixed size for any input.
    r.resize(CODELOAD_INFO_RECORD_SIZE, ' ');
    return r;
}

std::string test_pattern(size_t n) {
    std::string out(n, '\0');
    // 31 is odd, so the first term runs through 256 different bytes before it recurs; the second
    // adds one for each 512-byte block, which makes byte 512 a 1 where byte 0 is 0.
    for (size_t i = 0; i < n; i++) out[i] = static_cast<char>(i * 31 + (i >> 9));
    return out;
}

namespace {

// Sets up what both links share and returns the live global configuration, so the caller's port
// settings land in the same object.
lal_device_config_t& configure_chip(const VendorRoot& root, const std::string& patch) {
    root.write("/vendor/firmware/patch.bin", patch);
    lal_device_config_t& dev = lal_get_host_config()->device_cfg;
    dev.type = 14;
    dev.num_patches = 1;
    dev.patches[0] = {kPatchAddress, "/vendor/firmware/patch.bin"};
    dev.gnss_device_locations_chipcfg = kChipcfgAddress;
    dev.gnss_device_locations_entry = kEntryAddress;
    return dev;
}

}  // namespace

void configure_uart_chip(const VendorRoot& root, const std::string& patch) {
    lal_device_config_t& dev = configure_chip(root, patch);
    dev.data_port.type = LAL_PORT_UART;
    dev.data_port.port.uart.device = "/dev/ttyGNSS1";
    dev.data_port.port.uart.betp_baud = 115200;
}

void configure_spi_chip(const VendorRoot& root, const std::string& patch) {
    lal_device_config_t& dev = configure_chip(root, patch);
    dev.data_port.type = LAL_PORT_SPI;
    dev.data_port.port.spi.device = "/dev/gnss_spi";
}

namespace {

std::vector<std::string> sim_args(int fd, const std::string& link, const std::vector<std::string>& args) {
    std::vector<std::string> out = {"--fd", std::to_string(fd), "--link", link};
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

}  // namespace

BootLoaderSim::BootLoaderSim(int fd, const std::string& link, const std::vector<std::string>& args)
    : SimProcess("bootloader_sim.py", sim_args(fd, link, args), "ready", fd) {}

// Has the simulator dump its memory to a temporary file and copies the overlapping parts into a
// zeroed image. Without a temporary file the result is empty; if the dump is not confirmed, it is
// n zeros.
std::string BootLoaderSim::memory(uint32_t address, size_t n) {
    char path[] = "/tmp/bootloader_dump_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return std::string();
    close(fd);
    // Counted before the command goes out, so that the confirmation of an earlier dump is not
    // taken for this one.
    const int dumped = count("dumped");
    command(std::string("dump ") + path);
    std::string out(n, '\0');
    if (wait_count("dumped", dumped + 1)) {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Each record is a 4-byte start, a 4-byte size and then the data, with both numbers in
        // host byte order. A tail shorter than 8 bytes ends the loop.
        for (size_t at = 0; at + 8 <= bytes.size();) {
            uint32_t start, size;
            memcpy(&start, bytes.data() + at, 4);
            memcpy(&size, bytes.data() + at + 4, 4);
            at += 8;
            for (uint32_t i = 0; i < size && at + i < bytes.size(); i++) {
                // Bytes below the window wrap to a huge unsigned offset and fail the test against
                // n. With address 0x200 and start 0x100, i = 0 wraps and is skipped, while i =
                // 0x100 lands at offset 0.
                const uint64_t offset = static_cast<uint64_t>(start) + i - address;
                if (offset < n) out[offset] = bytes[at + i];
            }
            at += size;
        }
    }
    unlink(path);
    return out;
}

std::vector<int> BootLoaderSim::requests() const {
    std::vector<int> out;
    for (const DaemonFrame& f : frames())
        if (f.proto == KAXO_PARSER_BOOTLOADER) out.push_back(f.msgid);
    return out;
}

}  // namespace gnss_test
