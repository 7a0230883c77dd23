// The test package's service as a process of its own: registers as "default" and serves.

#include <hidl/HidlTransportSupport.h>

#include "test_service.h"

int main() {
    ::android::hardware::configureRpcThreadpool(1, true /* callerWillJoin */);
    ::android::sp<hidltest::TestService> service(new hidltest::TestService);
    if (service->registerAsService("default") != ::android::OK) return 1;
    ::android::hardware::joinRpcThreadpool();
}
