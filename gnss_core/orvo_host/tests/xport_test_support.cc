/*
 * Supplies the tests with what a transport needs at its far end: a condition to wait on, a TCP
 * port, a peer process under another user and a serial line. The pty helper holds the master side,
 * while the code under test opens the slave through a symlink inside the test root. Construct it,
 * check ok(), then read from the master; destruction closes the master.
 */
#include "tests/xport_test_support.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/log_stream_support.h"

namespace gnss_test {

bool wait_until(const std::function<bool()>& pred, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check after the deadline, so a condition that came true during the final sleep
    // still counts, and a timeout of 0 still tests once.
    return pred();
}

int free_tcp_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname then reads the choice back.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

std::string connect_as_uid(unsigned uid, const std::string& host, const std::string& service) {
    const std::string command = "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) +
                                " --clear-groups /usr/bin/python3 " + std::string(VENDOR_SOURCE_DIR) +
                                "/gnss_core/orvo_host/tests/connect_peer.py '" + host + "' '" + service + "' 2>&1";
    std::string out = run_text(command);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

Pty::Pty(const VendorRoot& root, const std::string& device_path) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    root.mkdirs("/dev");
    // An existing entry at the device path makes symlink fail and leaves ok() false.
    ok_ = symlink(ptsname(master_), root.host(device_path).c_str()) == 0;
}

Pty::~Pty() {
    if (master_ >= 0) close(master_);
}

std::string Pty::read_n(size_t n) const {
    std::string out;
    while (out.size() < n) {
        pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        char buf[4096];
        // The request is capped at what is still missing, so bytes beyond n stay queued for the
        // next call. The 5 s limit restarts with each poll.
        const ssize_t got = read(master_, buf, std::min(sizeof buf, n - out.size()));
        if (got <= 0) break;
        out.append(buf, static_cast<size_t>(got));
    }
    return out;
}

}  // namespace gnss_test
