// sendmsg/recvmsg with SCM_RIGHTS.

#include "socket_io.h"

#include "tee_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace muraven::wire {
namespace {

// A parameter brings at most one descriptor. The limit sizes the control buffers of both
// directions, so sender and receiver must agree on it.
constexpr size_t kMaxFds = kMaxParams;

}  // namespace

bool send_message(int sock, const void* data, size_t size, const int* fds, size_t fd_count) {
    // iovec has no const form; the cast is sound because sendmsg only reads from the buffer.
    iovec iov{const_cast<void*>(data), size};
    return send_message(sock, &iov, 1, fds, fd_count);
}

bool send_message(int sock, const iovec* pieces, size_t count, const int* fds, size_t fd_count) {
    if (fd_count > kMaxFds) return false;
    size_t size = 0;
    for (size_t i = 0; i < count; ++i) size += pieces[i].iov_len;
    msghdr msg{};
    msg.msg_iov = const_cast<iovec*>(pieces);
    msg.msg_iovlen = count;
    // The buffer is accessed through cmsghdr pointers, so it needs that type's alignment.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)] = {};
    if (fd_count != 0) {
        msg.msg_control = control;
        // CMSG_SPACE includes the padding after the data and CMSG_LEN does not: on 64-bit Linux
        // one descriptor gives 24 and 20.
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fd_count);
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fd_count);
        std::memcpy(CMSG_DATA(c), fds, sizeof(int) * fd_count);
    }
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could
        // end the process.
        n = sendmsg(sock, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(size);
}

ssize_t receive_message(int sock, void* buffer, size_t capacity, std::vector<int>* fds) {
    iovec iov{buffer, capacity};
    return receive_message(sock, &iov, 1, fds);
}

ssize_t receive_message(int sock, const iovec* pieces, size_t count, std::vector<int>* fds) {
    msghdr msg{};
    msg.msg_iov = const_cast<iovec*>(pieces);
    msg.msg_iovlen = count;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)] = {};
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        // The descriptors arrive with close-on-exec already set, so a program started by another
        // thread cannot inherit them in between.
        n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    // The caller's vector may already hold descriptors; this marks where those of this message
    // begin, so that a failure closes only the new ones.
    size_t first = fds->size();
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            fds->push_back(fd);
        }
    }
    // The check follows the loop because descriptors that did fit are already open in this process
    // and would leak if not collected and closed. errno is set last, since close may change it.
    if ((msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
        for (size_t i = first; i < fds->size(); ++i) close((*fds)[i]);
        fds->resize(first);
        errno = EMSGSIZE;
        return -1;
    }
    return n;
}

}  // namespace muraven::wire
