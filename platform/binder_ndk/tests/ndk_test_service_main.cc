// The NDK test services as a process of their own: both registered with the service manager,
// served on one thread, the one that joins the pool.

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include "ndk_test_service.h"

int main() {
    auto test = ::ndk::SharedRefBase::make<ndktest::TestService>();
    auto shapes = ::ndk::SharedRefBase::make<ndktest::ShapesService>();
    ABinderProcess_setThreadPoolMaxThreadCount(0);
    if (AServiceManager_addService(test->asBinder().get(), ndktest::kTestName) != EX_NONE) return 1;
    if (AServiceManager_addService(shapes->asBinder().get(), ndktest::kShapesName) != EX_NONE) return 1;
    ABinderProcess_joinThreadPool();
    return 0;
}
