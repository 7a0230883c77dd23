// Drives the test package's stubs with arbitrary transactions as they arrive from another
// process, in the stub-dispatch input layout of platform::hidl_testing. Every binder reference
// in an input resolves to a local callback stub, so nothing leaves the process; the first byte
// of the code picks the stub (even: the service, odd: the callback).

#include <hidl/testing/stub_dispatch.h>

#include "../tests/test_service.h"

namespace {

struct Target {
    ::android::sp<aidltest::TestService> service = new aidltest::TestService;
    ::android::sp<aidltest::TestCallback> callback = new aidltest::TestCallback;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Target* target = new Target;
    platform::hidl::testing::Transaction transaction;
    if (!platform::hidl::testing::decodeStubInput(data, size, target->callback, &transaction)) return 0;
    if (transaction.code & 0x80000000u) {
        transaction.code &= 0x7fffffffu;
        platform::hidl::testing::dispatchTransaction(target->callback, std::move(transaction));
    } else {
        platform::hidl::testing::dispatchTransaction(target->service, std::move(transaction));
    }
    return 0;
}
