// Where tee-host listens and libteec connects when nothing names a socket.

#include "tee_wire.h"

#include <platform/paths.h>

#include <unistd.h>

#include <cstdlib>

namespace muraven::wire {

// Below $VENDOR_ROOT the device path. Without it the host's /dev is never the answer (an
// ordinary user cannot create files there, and a host is not a device): the user's runtime
// folder, else a name of the user's own in /tmp.
std::string default_socket() {
    if (!platform::paths::root().empty()) return platform::paths::resolve("/dev/muraven_tee");
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run == '/')
        return std::string(run) + "/muraven_tee";
    return "/tmp/muraven_tee-" + std::to_string(::getuid());
}

}  // namespace muraven::wire
