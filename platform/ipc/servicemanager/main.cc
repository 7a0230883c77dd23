// The host service manager: serves the service registry at the device path "/dev/hwbinder"
// (below $VENDOR_ROOT) until it is stopped.

#define LOG_TAG "hwservicemanager"

#include <log/log.h>
#include <platform/ipc/endpoint.h>
#include <platform/ipc/service_registry.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    using namespace platform::ipc;
    if (argc > 1) {
        const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        std::fprintf(help ? stdout : stderr,
                     "usage: hwservicemanager\n"
                     "Serves the service registry at \"/dev/hwbinder\" below $VENDOR_ROOT (made when missing)\n"
                     "until SIGTERM or SIGINT. It takes no options.\n");
        return help ? 0 : 2;
    }
    // SIGTERM and SIGINT stop it whatever its starter left: a script's background job starts
    // with SIGINT ignored.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    Endpoint& endpoint = Endpoint::self();
    std::string path = serviceManagerPath();
    if (endpoint.listenAt(path) != android::OK) {
        const int cause = errno;
        ALOGE("cannot listen at %s: %s", path.c_str(),
              cause == EADDRINUSE ? "another service manager is serving there" : std::strerror(cause));
        return 1;
    }
    endpoint.setContextObject(makeServiceRegistry());
    ALOGI("serving at %s", path.c_str());
    endpoint.joinThreadPool();
}
