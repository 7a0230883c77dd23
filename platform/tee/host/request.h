// One request on a tee-host connection: receive, check, handle, reply.
#pragma once

#include "tee_wire.h"

#include <functional>
#include <vector>

namespace muraven::host {

// Handles a checked request: true with the answer in `reply`, or false when it took the request
// to answer later. It may take descriptors out of `fds` by setting them to -1.
using RequestHandler = std::function<bool(const wire::Request&, std::vector<int>& fds, wire::Reply* reply)>;

enum class Received { kReply, kTaken, kNothing, kGone };

// Receives one request from `sock` and handles it into `reply` (kReply, or kTaken when the
// handler answers later): a request that fails the checks is answered with
// TEE_ERROR_BAD_PARAMETERS from the communication layer without reaching the handler. The
// descriptors left in the list are closed afterwards. kNothing when a non-blocking socket holds
// no request yet, kGone when the peer is gone.
Received handle_one_request(int sock, const RequestHandler& handler, wire::Reply* reply);

// Serves one request from a blocking `sock`, reply included. False when the peer is gone.
bool serve_one_request(int sock, const RequestHandler& handler);

}  // namespace muraven::host
