// Frames on a Unix-domain stream socket: an 8-byte header (body length, descriptor count) and
// the body, with the descriptors attached as SCM_RIGHTS to the first byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <platform/ipc/message.h>
#include <utils/Errors.h>

namespace platform::ipc {

// kFrameWatch opens a death watch: the connection carries nothing more, and its closing is the
// news (the server exempts it from the idle time-out).
enum FrameKind : uint32_t { kFrameTransaction = 1, kFrameReply = 2, kFrameWatch = 3 };

// When a blocking send or receive gives up; max() for never.
using Deadline = std::chrono::steady_clock::time_point;

// Connects to "@name" (abstract) or a socket file path; -1 on failure. With `wait_ms` >= 0 it
// never blocks longer than that on a listener whose backlog is full (a peer that does not
// accept), as a server calling out must not. On failure errno tells why (EAGAIN: the listener
// did not take the connection in time).
int connectTo(const std::string& address, int wait_ms = -1);
// Listens at "@name" or a path; -1 on failure.
int listenAt(const std::string& address);

// Sends one frame; TIMED_OUT when the peer has not taken it all by `deadline`.
android::status_t sendFrame(int fd, const std::vector<uint8_t>& body, const std::vector<int>& fds,
                            Deadline deadline = Deadline::max());
// Receives exactly one frame. DEAD_OBJECT when the peer has gone, BAD_VALUE when the frame is
// malformed, TIMED_OUT when it is not whole by `deadline` (the connection is then unusable).
// `unread` (when given) tells a peer that reset the connection before any byte came, which a
// server does when it closes a connection with a frame it never read.
android::status_t recvFrame(int fd, std::vector<uint8_t>* body, std::vector<Fd>* fds,
                            Deadline deadline = Deadline::max(), bool* unread = nullptr);

}  // namespace platform::ipc
