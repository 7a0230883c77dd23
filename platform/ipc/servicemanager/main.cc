// The host service manager: serves the service registry at the device path "/dev/hwbinder"
// (below $VENDOR_ROOT) until it is stopped.

#define LOG_TAG "hwservicemanager"

#include <log/log.h>
#include <platform/ipc/endpoint.h>
#include <platform/ipc/service_registry.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

int main() {
    using namespace platform::ipc;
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
