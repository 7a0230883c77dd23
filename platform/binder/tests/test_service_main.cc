// The test package's service as a process of its own: registers with the service manager and
// serves on one thread, the one that joins the pool.

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>

#include "test_service.h"

int main() {
    ::android::sp<aidltest::TestService> service = new aidltest::TestService;
    ::android::ProcessState::self()->setThreadPoolMaxThreadCount(0);
    if (::android::defaultServiceManager()->addService(::android::String16(aidltest::kServiceName), service) != 0)
        return 1;
    ::android::IPCThreadState::self()->joinThreadPool();
}
