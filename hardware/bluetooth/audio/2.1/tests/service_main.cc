// Serves the recording providers factory of 2.1 as instance "default" (which also answers
// 2.0 lookups of "default") and one of 2.0 alone as "v2_0_only", logging into the file the
// test reads. One binder thread, as a provider service runs.

#include <hidl/HidlTransportSupport.h>

#include "recording.h"

int main() {
    using namespace bt_audio_test;
    ::android::hardware::configureRpcThreadpool(1, true /* callerWillJoin */);
    static CallLog log;
    log.mirrorTo(serviceLogPath());
    sp<V2_1::IQevBluetoothAudioProvidersFactory> factory = new RecordingFactory21(&log);
    sp<V2_0::IQevBluetoothAudioProvidersFactory> older = new RecordingFactory20(&log);
    if (factory->registerAsService("default") != ::android::OK) return 1;
    if (older->registerAsService("v2_0_only") != ::android::OK) return 1;
    ::android::hardware::joinRpcThreadpool();
}
