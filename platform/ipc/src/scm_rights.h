// Descriptors passed as SCM_RIGHTS on the socket carrier's frames. The blocking sends and
// receives of a client (socket_io) and the serving loop's non-blocking streams (frame_stream)
// attach and collect them the same way.
#pragma once

#include <platform/ipc/message.h>
#include <platform/ipc/wire.h>

#include <sys/socket.h>

#include <cstring>
#include <vector>

namespace platform::ipc {

// Room for the control record of the most descriptors one frame may carry.
struct ScmControl {
    alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(int) * kMaxWireFds)];
};

// Attaches `fds` (no more than kMaxWireFds; callers refuse more before) to `msg` as one
// SCM_RIGHTS record built in `control`. With none, `msg` keeps no control data.
inline void attachFds(msghdr* msg, ScmControl* control, const std::vector<int>& fds) {
    if (fds.empty()) return;
    msg->msg_control = control->bytes;
    msg->msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
}

// Appends every descriptor of the SCM_RIGHTS records `msg` received to `out` (a vector or a
// deque of Fd), each owned from then on, so none leaks whatever the caller decides next.
// Whether the kernel dropped some (MSG_CTRUNC) is the caller's to check.
template <typename Fds>
void collectFds(msghdr* msg, Fds* out) {
    for (cmsghdr* c = CMSG_FIRSTHDR(msg); c; c = CMSG_NXTHDR(msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int v;
            std::memcpy(&v, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            out->emplace_back(v, true);
        }
    }
}

}  // namespace platform::ipc
