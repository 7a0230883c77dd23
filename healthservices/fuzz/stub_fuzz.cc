// Drives the health-services stubs with arbitrary transactions as they arrive from another
// process (the stub-dispatch input layout of platform::hidl_testing), into recording test
// servers, and the DataUpdate, DataTypeGoal and AggregationConfig readers with arbitrary
// bytes. Every binder reference in an input resolves to a local listener, so nothing leaves
// the process. The top two bits of the code pick the target: 0 IHealthServices,
// 1 IHealthServicesCallback, 2 and 3 the readers (the low bits choose which).

#include <binder_ndk_testing/stub_input.h>

#include <cstring>

#include "../tests/health_test_service.h"

namespace {

using namespace healthtest;

using ::platform::binder_ndk_testing::nodeOf;

struct Target {
    std::shared_ptr<TestHealthServices> service = ::ndk::SharedRefBase::make<TestHealthServices>();
    std::shared_ptr<healthcases::ExpectingHealthServicesCallback> listener =
        ::ndk::SharedRefBase::make<healthcases::ExpectingHealthServicesCallback>();
    ::android::sp<::platform::ipc::Node> serviceNode = nodeOf(service);
    ::android::sp<::platform::ipc::Node> listenerNode = nodeOf(listener);
};

template <typename T>
void readAs(const AParcel* p) {
    AParcel_setDataPosition(p, 0);
    T value{};
    if (value.readFromParcel(p) == STATUS_OK) {
        // What was read writes back without trouble.
        ::ndk::ScopedAParcel out(AParcel_create());
        if (value.writeToParcel(out.get()) != STATUS_OK) __builtin_trap();
    }
}

void readers(uint32_t which, const std::vector<uint8_t>& bytes) {
    ::ndk::ScopedAParcel p = ::platform::binder_ndk_testing::parcelOfWords(bytes);
    switch (which % 3) {
        case 0: readAs<hs::DataUpdate>(p.get()); break;
        case 1: readAs<hs::DataTypeGoal>(p.get()); break;
        default: readAs<hs::AggregationConfig>(p.get()); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Target* target = new Target;
    platform::hidl::testing::Transaction transaction;
    if (!platform::hidl::testing::decodeStubInput(data, size, target->listenerNode, &transaction)) return 0;
    const uint32_t selector = transaction.code >> 30;
    transaction.code &= 0x3fffffffu;
    switch (selector) {
        case 0: platform::hidl::testing::dispatchTransaction(target->serviceNode, std::move(transaction)); break;
        case 1: platform::hidl::testing::dispatchTransaction(target->listenerNode, std::move(transaction)); break;
        default: readers(transaction.code, transaction.request.data); break;
    }
    return 0;
}
