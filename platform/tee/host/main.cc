// tee-host: one device's TEE as a process. It serves normal-world clients (libteec) on a Unix
// socket and runs each trusted application, loaded from the application folder by UUID, in a
// process of its own forked from the device. Two tee-host processes with different root keys are
// two devices.
//
//   tee-host [--socket PATH] [--ta-dir DIR] [--root-key HEX32] [--random-seed HEX]
//            [--gatekeeper-key HEX32] [--flag ID=VALUE]... [--tavo-item ID=HEX[:STATUS]]...
//
// Defaults: the socket "/dev/muraven_tee" below $VENDOR_ROOT, or without it
// "$XDG_RUNTIME_DIR/muraven_tee" (else "/tmp/muraven_tee-<uid>"), never the host's own /dev;
// the application folder vendor/tee two levels above this executable (out/vendor/tee for
// out/host/bin/tee-host), where the build installs the applications. Both are printed at start.

#include "server.h"
#include "tee_wire.h"

#include <muraven/device.h>
#include <muraven/runtime.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

std::optional<std::vector<uint8_t>> parse_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        std::string byte(text.substr(i, 2));
        unsigned long v = std::strtoul(byte.c_str(), &end, 16);
        if (end != byte.c_str() + 2) return std::nullopt;
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

std::optional<uint32_t> parse_u32(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0 || v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(v);
}

struct Options {
    std::string socket;
    std::string ta_dir;
    std::vector<uint8_t> random_seed;
};

// Applies one "--name value" pair; false for anything malformed.
bool apply(const std::string& name, const std::string& value, Options& options) {
    if (name == "--socket") {
        options.socket = value;
    } else if (name == "--ta-dir") {
        options.ta_dir = value;
    } else if (name == "--root-key" || name == "--gatekeeper-key") {
        auto key = parse_hex(value);
        if (!key || key->size() != 32) return false;
        if (name == "--root-key") muraven::device::set_root_key(*key);
        else muraven::device::set_gatekeeper_key(*key);
    } else if (name == "--random-seed") {
        auto seed = parse_hex(value);
        if (!seed || seed->empty()) return false;
        options.random_seed = *seed;
    } else if (name == "--flag") {
        size_t eq = value.find('=');
        auto id = parse_u32(value.substr(0, eq));
        auto v = eq == std::string::npos ? std::nullopt : parse_u32(value.substr(eq + 1));
        if (!id || !v) return false;
        muraven::device::set_flag(*id, *v);
    } else if (name == "--tavo-item") {
        size_t eq = value.find('=');
        size_t colon = value.find(':', eq == std::string::npos ? 0 : eq);
        auto id = parse_u32(value.substr(0, eq));
        auto data = eq == std::string::npos ? std::nullopt : parse_hex(value.substr(eq + 1, colon - eq - 1));
        auto status = colon == std::string::npos ? std::optional<uint32_t>(0) : parse_u32(value.substr(colon + 1));
        if (!id || !data || !status) return false;
        muraven::device::set_tavo_item(*id, *data, *status);
    } else {
        return false;
    }
    return true;
}

std::string default_ta_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("vendor/tee")
              : (exe.parent_path().parent_path().parent_path() / "vendor" / "tee").string();
}

}  // namespace

int main(int argc, char** argv) {
    Options options{muraven::wire::default_socket(), default_ta_dir(), {}};
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc || !apply(argv[i], argv[i + 1], options)) {
            std::fprintf(stderr, "tee-host: bad argument %s\n", argv[i]);
            return 2;
        }
    }
    std::fprintf(stderr, "tee-host: socket %s, applications from %s\n", options.socket.c_str(), options.ta_dir.c_str());
    muraven::set_app_directory(options.ta_dir);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    // Each application process draws from a stream of its own, so seeded runs stay reproducible
    // without two applications seeing the same random bytes.
    auto app_setup = [&options](const uint8_t* uuid) {
        if (options.random_seed.empty()) return;
        std::vector<uint8_t> seed = options.random_seed;
        seed.insert(seed.end(), uuid, uuid + 16);
        muraven::device::set_random_seed(seed);
    };
    bool ok = muraven::host::serve(options.socket, app_setup, g_stop);
    muraven::shutdown();
    return ok ? 0 : 1;
}
