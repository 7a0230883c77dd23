// Drives stub dispatch with arbitrary transactions as they arrive from another process:
// the input is a transaction code, a descriptor count and the message's byte form. Every
// binder reference in it resolves to a local callback object, so nothing leaves the process.

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <hidl/HidlBinderSupport.h>
#include <platform/ipc/wire.h>

#include "../tests/test_service.h"
#include "stub_dispatch_input.h"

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
    hidl_fuzz::Input in;
    if (!hidl_fuzz::split(data, size, &in)) return 0;
    std::vector<platform::ipc::Fd> fds;
    for (uint8_t i = 0; i < in.fd_count; ++i) fds.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC), true);
    platform::ipc::Message request;
    auto resolve = [](const platform::ipc::WireRef&, platform::ipc::BinderRef* out) {
        out->node = target->callback->localBinder();
        return ::android::OK;
    };
    if (platform::ipc::decodeMessage(in.message, in.message_size, std::move(fds), resolve, &request) != ::android::OK)
        return 0;
    platform::ipc::Message reply;
    target->stub->localBinder()->onMessage(in.code, std::move(request), &reply, 0);
    return 0;
}
