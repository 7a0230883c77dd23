// The display-offload service process: one service object, registered as "default" and
// served by a binder thread pool of one thread, which this thread joins.
#include <android/log.h>
#include <hidl/HidlTransportSupport.h>

#include "DisplayOffload.h"

namespace {
constexpr const char* kMainLogTag = "vendor.tiskra_brennimar.displayoffload@2.0-service";
}

int main() {
    using vendor::tiskra_brennimar::displayoffload::implementation::DisplayOffload;
    __android_log_print(ANDROID_LOG_DEBUG, kMainLogTag, "Starting");
    ::android::sp<DisplayOffload> service = new DisplayOffload;
    ::android::hardware::configureRpcThreadpool(1, true /* callerWillJoin */);
    const ::android::status_t status = service->registerAsService("default");
    // Without registration the process still serves: the pool is joined either way.
    if (status != ::android::OK)
        __android_log_print(ANDROID_LOG_ERROR, kMainLogTag, "could not register displayoffload %d", status);
    ::android::hardware::joinRpcThreadpool();
}
