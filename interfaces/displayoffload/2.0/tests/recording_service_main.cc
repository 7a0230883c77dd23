// Serves the recording implementations of both 2.0 interfaces as instance "default", playing
// the same script as the cross-process tests.

#include <hidl/HidlTransportSupport.h>

#include "recording.h"

int main() {
    using namespace displayoffload_test;
    ::android::hardware::configureRpcThreadpool(1, true /* callerWillJoin */);
    static Script script(makeScript());
    sp<IDisplayOffload> offload = new RecordingDisplayOffload(&script);
    sp<IDisplayOffloadNavigation> navigation = new RecordingNavigation(&script);
    if (offload->registerAsService("default") != ::android::OK) return 1;
    if (navigation->registerAsService("default") != ::android::OK) return 1;
    ::android::hardware::joinRpcThreadpool();
}
