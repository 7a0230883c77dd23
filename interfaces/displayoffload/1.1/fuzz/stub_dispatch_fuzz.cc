// Drives the 1.1 stub with arbitrary transactions as they arrive from another process: every
// code of both versions, the base operations and codes that name nothing. The input is the
// runtime's stub-dispatch layout (code, descriptor count, the message's byte form). The
// interfaces take no binder arguments, so a message that carries a reference is dropped.

#include <hidl/HidlBinderSupport.h>
#include <hidl/testing/stub_dispatch.h>

#include "recording_offload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* impl = new ::android::sp<displayoffload_test::RecordingOffload>(new displayoffload_test::RecordingOffload);
    static auto* stub = new ::android::sp<::android::hardware::IBinder>(::android::hardware::getOrCreateCachedBinder(impl->get()));
    platform::hidl::testing::dispatchStubInput(*stub, data, size);
    return 0;
}
