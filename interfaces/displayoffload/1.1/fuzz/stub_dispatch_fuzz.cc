// Drives the 1.1 stub with arbitrary transactions as they arrive from another process: every
// code of both versions, the base operations and codes that name nothing. The input is the
// runtime's stub-dispatch layout (code, descriptor count, the message's byte form). The
// interfaces take no binder arguments, so a message that carries a reference is dropped.

#include <fcntl.h>
#include <unistd.h>

#include <hidl/HidlBinderSupport.h>
#include <platform/ipc/wire.h>
#include <stub_dispatch_input.h>

#include "recording_offload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* impl = new ::android::sp<displayoffload_test::RecordingOffload>(new displayoffload_test::RecordingOffload);
    static auto* stub = new ::android::sp<::android::hardware::IBinder>(::android::hardware::getOrCreateCachedBinder(impl->get()));
    hidl_fuzz::Input in;
    if (!hidl_fuzz::split(data, size, &in)) return 0;
    std::vector<platform::ipc::Fd> fds;
    for (uint8_t i = 0; i < in.fd_count; ++i) fds.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC), true);
    auto noBinders = [](const platform::ipc::WireRef&, platform::ipc::BinderRef*) { return ::android::BAD_VALUE; };
    platform::ipc::Message request;
    if (platform::ipc::decodeMessage(in.message, in.message_size, std::move(fds), noBinders, &request) != ::android::OK)
        return 0;
    platform::ipc::Message reply;
    (*stub)->localBinder()->onMessage(in.code, std::move(request), &reply, 0);
    return 0;
}
