// The health-services test server as a process of its own, registered with the service
// manager and served on one thread, the one that joins the pool.

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include "health_test_service.h"

int main() {
    auto service = ::ndk::SharedRefBase::make<healthtest::TestHealthServices>();
    ABinderProcess_setThreadPoolMaxThreadCount(0);
    if (AServiceManager_addService(service->asBinder().get(), healthtest::kServiceName) != EX_NONE) return 1;
    ABinderProcess_joinThreadPool();
    return 0;
}
