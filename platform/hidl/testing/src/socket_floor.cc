/*
 * Forks a peer that answers over a socket pair, both sides reading in a loop because a stream may
 * deliver a message in pieces.
 */
#include <hidl/testing/socket_floor.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace platform::hidl::testing {

namespace {

bool readAll(int fd, char* p, size_t n) {
    for (size_t got = 0; got < n;) {
        ssize_t r = ::read(fd, p + got, n - got);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

// One buffer serves both directions, hence the larger size: 64 out and 4096 back needs 4096 bytes.
// After the fork each process has its own copy.
SocketFloor::SocketFloor(size_t ping, size_t pong) : ping_(ping), pong_(pong), buffer_(std::max(ping, pong), 1) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd_) != 0) return;
    peer_ = ::fork();
    if (peer_ == 0) {
        while (readAll(fd_[1], buffer_.data(), ping_) &&
               ::write(fd_[1], buffer_.data(), pong_) == static_cast<ssize_t>(pong_)) {
        }
        ::_exit(0);
    }
}

SocketFloor::~SocketFloor() {
    if (fd_[0] >= 0) ::close(fd_[0]);
    // The child inherited fd_[0] too, so closing it here does not end the child's read; the kill
    // does.
    if (peer_ > 0) {
        ::kill(peer_, SIGKILL);
        ::waitpid(peer_, nullptr, 0);
    }
    if (fd_[1] >= 0) ::close(fd_[1]);
}

bool SocketFloor::roundTrip() {
    return ::write(fd_[0], buffer_.data(), ping_) == static_cast<ssize_t>(ping_) &&
           readAll(fd_[0], buffer_.data(), pong_);
}

}  // namespace platform::hidl::testing
