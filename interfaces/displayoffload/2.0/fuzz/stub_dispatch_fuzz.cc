// Drives the stubs of both 2.0 interfaces with arbitrary transactions as they would arrive from
// another process, into recording implementations that answer every call with default results.

#include <hidl/HidlBinderSupport.h>
#include <hidl/testing/stub_dispatch.h>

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
    // Neither interface takes an interface argument: a binder reference is refused.
    platform::hidl::testing::Transaction transaction;
    if (!platform::hidl::testing::decodeStubInput(data, size, nullptr, &transaction)) return 0;
    const bool navigation = (transaction.code & displayoffload_fuzz::kNavigationBit) != 0;
    transaction.code &= ~displayoffload_fuzz::kNavigationBit;
    platform::hidl::testing::dispatchTransaction(navigation ? target->navigation : target->offload,
                                                 std::move(transaction));
    target->script.rewind();
    return 0;
}
