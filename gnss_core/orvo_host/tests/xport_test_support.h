// Helpers of the transport tests.
#pragma once

#include <functional>
#include <string>

namespace gnss_test {

// Polls `pred` every 5 ms for up to `timeout_ms`.
bool wait_until(const std::function<bool()>& pred, int timeout_ms = 5000);
// A loopback TCP port that was free a moment ago.
int free_tcp_port();
// Connects to host:service (service "0": local socket host) from a process running under
// `uid`, and reports what it saw: "closed" when the server closed the connection at once.
std::string connect_as_uid(unsigned uid, const std::string& host, const std::string& service);

}  // namespace gnss_test
