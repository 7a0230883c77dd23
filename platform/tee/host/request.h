// One request on a tee-host connection: receive, check, handle or pass on.
#pragma once

#include "tee_wire.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace muraven::host {

// A whole message (a request or a reply, its header first) as it travels.
struct Message {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;

    Message() = default;
    explicit Message(size_t n) : bytes(std::make_unique_for_overwrite<uint8_t[]>(n)), size(n) {}
    template <typename Header>
    static Message of(const Header& header) {
        Message m(sizeof header);
        std::memcpy(m.bytes.get(), &header, sizeof header);
        return m;
    }
    // The header's session field (requests and replies alike).
    template <typename Header>
    void set_session(uint32_t session) {
        std::memcpy(bytes.get() + offsetof(Header, session), &session, sizeof session);
    }
};

// Handles a checked request: true with the answer in `reply`, or false when it took the message
// (and any descriptors, set to -1 in `fds`) to answer later.
using RequestHandler =
    std::function<bool(const wire::Request&, Message& message, std::vector<int>& fds, wire::Reply* reply)>;

enum class Received { kReply, kTaken, kNothing, kGone };

// Receives one request from `sock` and handles it into `reply` (kReply, or kTaken when the
// handler answers later): a request that fails the checks is answered with
// TEE_ERROR_BAD_PARAMETERS from the communication layer without reaching the handler. The
// descriptors left in the list are closed afterwards. kNothing when a non-blocking socket holds
// no request yet, kGone when the peer is gone or sent more than a request can hold.
Received handle_one_request(int sock, const RequestHandler& handler, wire::Reply* reply);

}  // namespace muraven::host
