// Helpers of the transport tests.
#pragma once

#include <stddef.h>

#include <functional>
#include <string>

#include "tests/gnss_test_support.h"

namespace gnss_test {

// Polls `pred` every 5 ms for up to `timeout_ms`.
bool wait_until(const std::function<bool()>& pred, int timeout_ms = 20000);
// A loopback TCP port that was free a moment ago.
int free_tcp_port();
// Connects to host:service (service "0": local socket host) from a process running under
// `uid`, and reports what it saw: "closed" when the server closed the connection at once.
std::string connect_as_uid(unsigned uid, const std::string& host, const std::string& service);

// A pty pair whose slave is reached as `device_path` below $VENDOR_ROOT: a serial port with
// real termios; its modem lines are the seam's (simulate_modem_lines).
class Pty {
public:
    explicit Pty(const VendorRoot& root, const std::string& device_path = "/dev/ttyGNSS0");
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    bool ok() const { return ok_; }
    int master() const { return master_; }
    // Reads exactly `n` bytes from the master (5 s at most).
    std::string read_n(size_t n) const;

private:
    int master_ = -1;
    bool ok_ = false;
};

}  // namespace gnss_test
