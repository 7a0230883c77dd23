// Frames on a Unix-domain stream socket: an 8-byte header (body length, descriptor count) and
// the body, with the descriptors attached as SCM_RIGHTS to the first byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <platform/ipc/message.h>
#include <utils/Errors.h>

namespace platform::ipc {

enum FrameKind : uint32_t { kFrameTransaction = 1, kFrameReply = 2 };

// Connects to "@name" (abstract) or a socket file path; -1 on failure. With `wait_ms` >= 0 it
// never blocks longer than that on a listener whose backlog is full (a peer that does not
// accept), as a server calling out must not.
int connectTo(const std::string& address, int wait_ms = -1);
// Listens at "@name" or a path; -1 on failure.
int listenAt(const std::string& address);

android::status_t sendFrame(int fd, const std::vector<uint8_t>& body, const std::vector<int>& fds);
// Receives exactly one frame. DEAD_OBJECT when the peer has gone, BAD_VALUE when the frame is
// malformed (the connection is then unusable).
android::status_t recvFrame(int fd, std::vector<uint8_t>* body, std::vector<Fd>* fds);

}  // namespace platform::ipc
