// The host service manager: serves the service registry at the device path "/dev/hwbinder"
// (below $VENDOR_ROOT) until it is stopped.

#define LOG_TAG "hwservicemanager"

#include <log/log.h>
#include <platform/ipc/endpoint.h>
#include <platform/ipc/service_registry.h>

#include <unistd.h>

int main() {
    using namespace platform::ipc;
    Endpoint& endpoint = Endpoint::self();
    std::string path = serviceManagerPath();
    if (endpoint.listenAt(path) != android::OK) {
        ALOGE("cannot listen at %s", path.c_str());
        return 1;
    }
    endpoint.setContextObject(makeServiceRegistry());
    ALOGI("serving at %s", path.c_str());
    endpoint.joinThreadPool();
}
