// The receive-check-handle-reply step shared by tee-host and the application processes.

#include "request.h"

#include "socket_io.h"

#include <tee_internal_api.h>

#include <android/log.h>

#include <unistd.h>

#include <cerrno>
#include <string>

namespace muraven::host {

Received handle_one_request(int sock, const RequestHandler& handler, wire::Reply* reply) {
    alignas(8) uint8_t buffer[sizeof(wire::Request) + 1];  // one byte more shows an oversized message
    std::vector<int> fds;
    ssize_t n = wire::receive_message(sock, buffer, sizeof buffer, &fds);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Received::kNothing;
    if (n <= 0) return Received::kGone;
    wire::Request request{};
    std::string why;
    *reply = wire::Reply{wire::kMagic, TEE_ERROR_BAD_PARAMETERS, TEE_ORIGIN_COMMS, 0, {}};
    bool now = true;
    if (wire::parse_request(buffer, static_cast<size_t>(n), fds.size(), &request, &why))
        now = handler(request, fds, reply);
    else
        __android_log_print(ANDROID_LOG_WARN, "tee-host", "refusing request: %s", why.c_str());
    for (int fd : fds)
        if (fd >= 0) close(fd);
    return now ? Received::kReply : Received::kTaken;
}

bool serve_one_request(int sock, const RequestHandler& handler) {
    wire::Reply reply;
    return handle_one_request(sock, handler, &reply) == Received::kReply &&
           wire::send_message(sock, &reply, sizeof reply, nullptr, 0);
}

}  // namespace muraven::host
