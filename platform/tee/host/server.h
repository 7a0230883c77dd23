// tee-host's socket server: accepts normal-world clients and routes their sessions to one
// process per trusted application, started on the application's first session.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>

namespace muraven::host {

// Serves on the Unix socket at `path` until `stop` becomes non-zero; false when the socket cannot
// be set up. `app_setup` runs in each new application process with the application's UUID (16
// bytes, text order) and how many processes of that application were started before it, before
// it serves. Sessions of a client that disconnects are closed.
using AppSetup = std::function<void(const uint8_t* uuid, uint32_t earlier_starts)>;

struct ServeOptions {
    // How long an application may take over one request before it is ended as a crashed one
    // (its sessions answer TEE_ERROR_TARGET_DEAD).
    std::chrono::milliseconds app_deadline{60000};
    // How long a connection that holds no session may stay silent before it is closed.
    std::chrono::milliseconds idle_timeout{60000};
};

bool serve(const std::string& path, const AppSetup& app_setup, const ServeOptions& options,
           const volatile std::sig_atomic_t& stop);

}  // namespace muraven::host
