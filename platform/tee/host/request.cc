// The receive-check-handle step of tee-host's loop.

#include "request.h"

#include "socket_io.h"

#include <tee_internal_api.h>

#include <android/log.h>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace muraven::host {

Received handle_one_request(int sock, const RequestHandler& handler, wire::Reply* reply) {
    // The next message's size, so that the buffer that carries it on is made once and exactly.
    constexpr size_t kLargest = sizeof(wire::Request) + wire::kMaxInlineBytes;
    int waiting = 0;
    if (ioctl(sock, FIONREAD, &waiting) != 0) waiting = 0;
    if (waiting == 0) {
        // Nothing queued (EAGAIN), the peer gone (0), or a message that came since.
        char byte;
        ssize_t peeked = recv(sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Received::kNothing;
        if (peeked <= 0) return Received::kGone;
        if (ioctl(sock, FIONREAD, &waiting) != 0) waiting = 0;
    }
    Message message(std::clamp<size_t>(static_cast<size_t>(waiting), sizeof(wire::Request), kLargest) + 1);
    std::vector<int> fds;
    ssize_t n = wire::receive_message(sock, message.bytes.get(), message.size, &fds);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Received::kNothing;
    if (n <= 0) return Received::kGone;
    message.size = static_cast<size_t>(n);
    wire::Request request{};
    std::string why;
    *reply = wire::Reply{wire::kMagic, TEE_ERROR_BAD_PARAMETERS, TEE_ORIGIN_COMMS, 0, {}};
    bool now = true;
    if (wire::parse_request(message.bytes.get(), message.size, fds.size(), &request, &why))
        now = handler(request, message, fds, reply);
    else
        __android_log_print(ANDROID_LOG_WARN, "tee-host", "refusing request: %s", why.c_str());
    for (int fd : fds)
        if (fd >= 0) close(fd);
    return now ? Received::kReply : Received::kTaken;
}

}  // namespace muraven::host
