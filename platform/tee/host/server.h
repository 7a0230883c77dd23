// tee-host's socket server: accepts normal-world clients, maps their shared memory, and runs
// their sessions on this device's runtime one request at a time.
#pragma once

#include <csignal>
#include <string>

namespace muraven::host {

// Serves on the Unix socket at `path` until `stop` becomes non-zero; false when the socket cannot
// be set up. Sessions of a client that disconnects are closed.
bool serve(const std::string& path, const volatile std::sig_atomic_t& stop);

}  // namespace muraven::host
