// The recording implementations as a service process: a 1.1 object as "default" and a 1.0-only
// object as "legacy".

#include <hidl/HidlTransportSupport.h>

#include "recording_offload.h"

int main() {
    using namespace displayoffload_test;
    ::android::hardware::configureRpcThreadpool(1, true /* callerWillJoin */);
    ::android::sp<RecordingOffload> current(new RecordingOffload);
    ::android::sp<RecordingOffload10> legacy(new RecordingOffload10);
    if (current->registerAsService("default") != ::android::OK) return 1;
    if (legacy->registerAsService("legacy") != ::android::OK) return 1;
    ::android::hardware::joinRpcThreadpool();
}
