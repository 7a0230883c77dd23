// Drives stub dispatch with arbitrary transactions as they arrive from another process, in
// the runtime's stub-dispatch input layout. Every binder reference in it resolves to a local
// callback object, so nothing leaves the process.

#include <hidl/HidlBinderSupport.h>
#include <hidl/testing/stub_dispatch.h>

#include "../tests/test_service.h"

namespace {

struct Callback : public hidltest::ITestCallback {
    ::android::hardware::Return<int32_t> onEvent(uint32_t code, const ::android::hardware::hidl_string&) override {
        return static_cast<int32_t>(code);
    }
};

struct Target {
    Target() {
        service = new hidltest::TestService;
        service->breakRulesOnRequest = false;
        stub = ::android::hardware::getOrCreateCachedBinder(service.get());
        callback = ::android::hardware::getOrCreateCachedBinder(::android::sp<hidltest::ITestCallback>(new Callback).get());
    }
    ::android::sp<hidltest::TestService> service;
    ::android::sp<::android::hardware::IBinder> stub;
    ::android::sp<::android::hardware::IBinder> callback;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Target* target = new Target;
    platform::hidl::testing::dispatchStubInput(target->stub, data, size, target->callback);
    return 0;
}
