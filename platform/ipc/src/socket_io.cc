// Socket set-up and framed sends and receives for the socket carrier.

#include "socket_io.h"

#include "scm_rights.h"

#include <platform/ipc/wire.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace platform::ipc {
namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kKeptScratch = 64 * 1024;

bool makeAddress(const std::string& address, sockaddr_un* sa, socklen_t* len) {
    std::memset(sa, 0, sizeof(*sa));
    sa->sun_family = AF_UNIX;
    if (address.empty() || address.size() >= sizeof(sa->sun_path)) return false;
    std::memcpy(sa->sun_path, address.data(), address.size());
    if (address[0] == '@') sa->sun_path[0] = '\0';  // abstract namespace
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() +
                                  (address[0] == '@' ? 0 : 1));
    return true;
}

// Waits until `fd` is ready for `events`; false once `deadline` passed (never, for max()).
bool waitReady(int fd, short events, Deadline deadline) {
    for (;;) {
        int timeout = -1;
        if (deadline != Deadline::max()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            timeout = static_cast<int>(left.count());
        }
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, timeout);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // the next call reports the fault
    }
}

}  // namespace

int connectTo(const std::string& address, int wait_ms) {
    sockaddr_un sa;
    socklen_t len;
    if (!makeAddress(address, &sa, &len)) return -1;
    const int type = SOCK_STREAM | SOCK_CLOEXEC | (wait_ms >= 0 ? SOCK_NONBLOCK : 0);
    int fd = ::socket(AF_UNIX, type, 0);
    if (fd < 0) return -1;
    // A Unix socket's connect completes at once or, without blocking, fails with EAGAIN while
    // the listener's backlog is full: retried in short steps until the wait is over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) == 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN || std::chrono::steady_clock::now() >= deadline) {
            const int cause = errno;
            ::close(fd);
            errno = cause;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (wait_ms >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// A socket with a file name is bound and listening under a temporary name first and then
// renamed into place, so its path appears only once clients can connect.
// A file whose listener answers is never replaced (EADDRINUSE); one nobody listens on is the
// stale socket of a process that ended, and is.
int listenAt(const std::string& address) {
    const bool abstract = !address.empty() && address[0] == '@';
    const std::string staging = abstract ? address : address + ".new";
    sockaddr_un sa;
    socklen_t len;
    if (!makeAddress(staging, &sa, &len)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (!abstract) {
        if (int live = connectTo(address, 0); live >= 0) {
            ::close(live);
            errno = EADDRINUSE;
            return -1;
        }
        ::unlink(staging.c_str());  // a stale file of an earlier run
        // A new device folder has no "dev" yet: the server makes the folder its path needs.
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(address).parent_path(), ec);
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd, 64) != 0 ||
        (!abstract && ::rename(staging.c_str(), address.c_str()) != 0)) {
        const int cause = errno;  // close and unlink must not hide it
        ::close(fd);
        if (!abstract) ::unlink(staging.c_str());
        errno = cause;
        return -1;
    }
    return fd;
}

android::status_t sendFrame(int fd, const std::vector<uint8_t>& body, const std::vector<int>& fds,
                            Deadline deadline) {
    if (fds.size() > kMaxWireFds) return android::BAD_VALUE;
    uint32_t header[2] = {static_cast<uint32_t>(body.size()), static_cast<uint32_t>(fds.size())};
    iovec iov[2] = {{header, kHeaderSize}, {const_cast<uint8_t*>(body.data()), body.size()}};
    ScmControl control;
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    attachFds(&msg, &control, fds);
    size_t total = kHeaderSize + body.size();
    size_t sent = 0;
    while (sent < total) {
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!waitReady(fd, POLLOUT, deadline)) return android::TIMED_OUT;
                continue;
            }
            return android::DEAD_OBJECT;
        }
        sent += static_cast<size_t>(n);
        // The rest goes without the descriptors, which rode on the first part.
        msg.msg_control = nullptr;
        msg.msg_controllen = 0;
        size_t skip = static_cast<size_t>(n);
        while (msg.msg_iovlen > 0 && skip >= msg.msg_iov[0].iov_len) {
            skip -= msg.msg_iov[0].iov_len;
            ++msg.msg_iov;
            --msg.msg_iovlen;
        }
        if (msg.msg_iovlen > 0) {
            msg.msg_iov[0].iov_base = static_cast<char*>(msg.msg_iov[0].iov_base) + skip;
            msg.msg_iov[0].iov_len -= skip;
        }
    }
    return android::OK;
}

android::status_t recvFrame(int fd, std::vector<uint8_t>* body, std::vector<Fd>* fds, Deadline deadline,
                            bool* unread) {
    // One recvmsg usually brings the whole frame: at most one frame is in flight per
    // connection and direction, so anything beyond this frame is a protocol violation.
    thread_local std::vector<uint8_t> scratch(kKeptScratch);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxWireFds)];
    size_t have = 0;
    size_t want = kHeaderSize;
    uint32_t header[2] = {0, 0};
    fds->clear();
    while (have < want) {
        iovec iov{scratch.data() + have, scratch.size() - have};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitReady(fd, POLLIN, deadline)) return android::TIMED_OUT;
            continue;
        }
        if (n < 0 && errno == ECONNRESET && have == 0 && unread) *unread = true;
        if (n <= 0) return android::DEAD_OBJECT;
        collectFds(&msg, fds);
        if (msg.msg_flags & MSG_CTRUNC) return android::BAD_VALUE;
        have += static_cast<size_t>(n);
        if (want == kHeaderSize && have >= kHeaderSize) {
            std::memcpy(header, scratch.data(), kHeaderSize);
            if (header[0] > kMaxWireMessage || header[1] > kMaxWireFds) return android::BAD_VALUE;
            want = kHeaderSize + header[0];
            if (scratch.size() < want) scratch.resize(want);
        }
    }
    if (have != want || fds->size() != header[1]) return android::BAD_VALUE;
    body->assign(scratch.begin() + kHeaderSize, scratch.begin() + static_cast<std::ptrdiff_t>(want));
    // Room for a large frame is not kept by every thread that once received one.
    if (scratch.size() > kKeptScratch) std::vector<uint8_t>(kKeptScratch).swap(scratch);
    return android::OK;
}

}  // namespace platform::ipc
