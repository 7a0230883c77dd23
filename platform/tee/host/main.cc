// tee-host: one device's TEE as a process. It serves normal-world clients (libteec) on a Unix
// socket and runs each trusted application, loaded from the application folder by UUID, in a
// process of its own forked from the device. Two tee-host processes with different root keys are
// two devices.
//
//   tee-host [--socket PATH] [--ta-dir DIR] [--root-key HEX32] [--random-seed HEX]
//            [--gatekeeper-key HEX32] [--flag ID=VALUE]... [--tavo-item ID=HEX[:STATUS]]...
//            [--app-deadline SECONDS] [--idle-timeout SECONDS]
//
// --app-deadline (60 s): an application that has not answered a request by then is ended as a
// crashed one. --idle-timeout (60 s): a connection that holds no session and sends nothing for
// that long is closed.
//
// Defaults: the socket "/dev/muraven_tee" below $VENDOR_ROOT, or without it
// "$XDG_RUNTIME_DIR/muraven_tee" (else "/tmp/muraven_tee-<uid>"), never the host's own /dev;
// the application folder vendor/tee two levels above this executable (out/vendor/tee for
// out/host/bin/tee-host), where the build installs the applications; without --root-key, the
// root key kept in the device folder (root_key.h), made on the first start. All are printed at
// start. --random-seed exists in test builds only.

#include "process_guard.h"
#include "root_key.h"
#include "server.h"
#include "tee_wire.h"

#include <muraven/device.h>
#include <muraven/runtime.h>

#include <malloc.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;

// Freed heap memory kept by tee-host and its application processes.
constexpr int kKeptHeap = 16 * 1024 * 1024;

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

// A time in seconds, fractions allowed, above zero and at most a day.
std::optional<std::chrono::milliseconds> parse_seconds(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !(v >= 0.001 && v <= 86400)) return std::nullopt;
    return std::chrono::milliseconds(static_cast<int64_t>(v * 1000));
}

struct Options {
    std::string socket;
    std::string ta_dir;
    bool root_key_given = false;
    std::vector<uint8_t> random_seed;
    muraven::host::ServeOptions serve;
};

// Applies one "--name value" pair; false for anything malformed.
bool apply(const std::string& name, const std::string& value, Options& options) {
    if (name == "--socket") {
        options.socket = value;
    } else if (name == "--ta-dir") {
        options.ta_dir = value;
    } else if (name == "--root-key" || name == "--gatekeeper-key") {
        auto key = parse_hex(value);
        bool ok = key && key->size() == 32;
        if (ok && name == "--root-key") muraven::device::set_root_key(*key);
        else if (ok) muraven::device::set_gatekeeper_key(*key);
        if (key) explicit_bzero(key->data(), key->size());
        if (!ok) return false;
        options.root_key_given = options.root_key_given || name == "--root-key";
    } else if (name == "--app-deadline" || name == "--idle-timeout") {
        auto time = parse_seconds(value);
        if (!time) return false;
        (name == "--app-deadline" ? options.serve.app_deadline : options.serve.idle_timeout) = *time;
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

#ifdef TEE_HOST_TEST_BUILD
constexpr bool kTestBuild = true;
#else
constexpr bool kTestBuild = false;
#endif

std::string default_ta_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("vendor/tee")
              : (exe.parent_path().parent_path().parent_path() / "vendor" / "tee").string();
}

constexpr char kUsage[] =
    "usage: tee-host [--socket PATH] [--ta-dir DIR] [--root-key HEX32] [--random-seed HEX]\n"
    "                [--gatekeeper-key HEX32] [--flag ID=VALUE]... [--tavo-item ID=HEX[:STATUS]]...\n"
    "                [--app-deadline SECONDS] [--idle-timeout SECONDS]\n"
    "One device's TEE: serves normal-world clients (libteec) on a Unix socket and runs each\n"
    "trusted application, loaded from DIR by UUID, in a process of its own.\n"
    "  --socket PATH          default \"/dev/muraven_tee\" below $VENDOR_ROOT, else\n"
    "                         $XDG_RUNTIME_DIR/muraven_tee, else /tmp/muraven_tee-<uid>\n"
    "  --ta-dir DIR           default vendor/tee two levels above this executable\n"
    "  --root-key HEX32       the hardware root key (32 bytes); default: the one kept in the\n"
    "                         device folder, made on the first start\n"
    "  --random-seed HEX      a fixed random source (test builds only)\n"
    "  --gatekeeper-key HEX32 the auth-token key of the gatekeeper device node\n"
    "  --flag ID=VALUE        a device flag the applications read\n"
    "  --tavo-item ID=HEX[:STATUS]  an item the integrity-check stand-in answers\n"
    "  --app-deadline SECONDS an application that has not answered a request by then is ended\n"
    "                         like a crashed one (default 60)\n"
    "  --idle-timeout SECONDS a connection without sessions that sends nothing for this long is\n"
    "                         closed (default 60)\n"
    "Stops on SIGTERM or SIGINT, closing every session and removing its socket.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Before any key is in memory: nothing of this process may reach a core file or another
    // process of the same user.
    std::string why;
    if (!muraven::host::guard_process(&why)) {
        std::fprintf(stderr, "tee-host: cannot protect its memory: %s\n", why.c_str());
        return 1;
    }
    // Requests and the applications' working buffers come and go in sizes up to a few hundred
    // KiB: the heap keeps what is freed (up to the threshold) instead of handing pages back to
    // the system and faulting them in again on the next request. Application processes inherit
    // this.
    mallopt(M_TRIM_THRESHOLD, kKeptHeap);
    mallopt(M_MMAP_THRESHOLD, kKeptHeap / 4);
    Options options{muraven::wire::default_socket(), default_ta_dir(), false, {}, {}};
    for (int i = 1; i < argc; i += 2) {
        // A known seed makes every key, nonce and handle of the device predictable.
        if (!kTestBuild && std::strcmp(argv[i], "--random-seed") == 0) {
            std::fprintf(stderr, "tee-host: --random-seed is refused: this is not a test build\n");
            return 2;
        }
        if (i + 1 >= argc || !apply(argv[i], argv[i + 1], options)) {
            std::fprintf(stderr, "tee-host: bad argument %s\n%s", argv[i], kUsage);
            return 2;
        }
        // Keys given on the command line stay readable by every user in /proc/<pid>/cmdline
        // while tee-host runs, unless the text is wiped once taken.
        if (std::strcmp(argv[i], "--root-key") == 0 || std::strcmp(argv[i], "--gatekeeper-key") == 0)
            explicit_bzero(argv[i + 1], std::strlen(argv[i + 1]));
    }
    std::string device;
    if (options.root_key_given) {
        device = "root key given";
    } else {
        const std::string folder = muraven::host::default_device_folder();
        muraven::host::RootKey key;
        bool ok = muraven::host::load_or_create_root_key(folder, &key, &why);
        if (ok) muraven::device::set_root_key(key);
        explicit_bzero(key.data(), key.size());
        if (!ok) {
            std::fprintf(stderr, "tee-host: cannot keep the device's root key: %s\n", why.c_str());
            return 1;
        }
        device = "device folder " + folder;
    }
    std::fprintf(stderr, "tee-host: socket %s, applications from %s, %s\n", options.socket.c_str(),
                 options.ta_dir.c_str(), device.c_str());
    if (!options.random_seed.empty())
        std::fprintf(stderr, "tee-host: warning: --random-seed makes every key, nonce and handle of this device "
                             "predictable; for tests only\n");
    muraven::set_app_directory(options.ta_dir);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    // Each application process draws from a stream of its own, so seeded runs stay reproducible
    // without two applications, or two starts of one application, seeing the same random bytes
    // (a restarted stream would repeat its nonces).
    auto app_setup = [&options](const uint8_t* uuid, uint32_t earlier_starts) {
        if (options.random_seed.empty()) return;
        std::vector<uint8_t> seed = options.random_seed;
        seed.insert(seed.end(), uuid, uuid + 16);
        for (int i = 0; i < 4; ++i) seed.push_back(static_cast<uint8_t>(earlier_starts >> (8 * i)));
        muraven::device::set_random_seed(seed);
    };
    bool ok = muraven::host::serve(options.socket, app_setup, options.serve, g_stop);
    muraven::shutdown();
    return ok ? 0 : 1;
}
