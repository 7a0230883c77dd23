// Drives the stubs of both 2.0 interfaces with arbitrary transactions as they would arrive from
// another process, into recording implementations that answer every call with default results.

#include <fcntl.h>
#include <unistd.h>

#include <hidl/HidlBinderSupport.h>
#include <platform/ipc/wire.h>
#include <stub_dispatch_input.h>

#include "../tests/recording.h"
#include "dispatch_input.h"

namespace {

using namespace displayoffload_test;

struct Target {
    Script script{std::vector<Case>{}};
    sp<::android::hardware::IBinder> offload =
        ::android::hardware::getOrCreateCachedBinder(sp<IDisplayOffload>(new RecordingDisplayOffload(&script)).get());
    sp<::android::hardware::IBinder> navigation = ::android::hardware::getOrCreateCachedBinder(
        sp<IDisplayOffloadNavigation>(new RecordingNavigation(&script)).get());
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Target* target = new Target;
    hidl_fuzz::Input in;
    if (!hidl_fuzz::split(data, size, &in)) return 0;
    std::vector<platform::ipc::Fd> fds;
    for (uint8_t i = 0; i < in.fd_count; ++i) fds.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC), true);
    // Neither interface takes an interface argument: a binder reference is refused.
    auto refuse = [](const platform::ipc::WireRef&, platform::ipc::BinderRef*) { return ::android::BAD_VALUE; };
    platform::ipc::Message request;
    if (platform::ipc::decodeMessage(in.message, in.message_size, std::move(fds), refuse, &request) != ::android::OK)
        return 0;
    const bool navigation = (in.code & displayoffload_fuzz::kNavigationBit) != 0;
    const auto& stub = navigation ? target->navigation : target->offload;
    platform::ipc::Message reply;
    stub->localBinder()->onMessage(in.code & ~displayoffload_fuzz::kNavigationBit, std::move(request), &reply, 0);
    target->script.rewind();
    return 0;
}
