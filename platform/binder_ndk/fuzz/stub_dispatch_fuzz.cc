// Drives the NDK test packages' stubs with arbitrary transactions as they arrive from another
// process, in the stub-dispatch input layout of platform::hidl_testing, and the parcelable,
// union and holder readers with arbitrary bytes. Every binder reference in an input resolves
// to a local callback stub, so nothing leaves the process. The top two bits of the code pick
// the target: 0 the shared package's ITest, 1 IShapes, 2 IShapesCallback, 3 the readers (the
// low bits choose which).

#include <binder_ndk_testing/stub_input.h>

#include "../tests/ndk_test_service.h"

namespace {

using namespace ndktest;

using ::platform::binder_ndk_testing::nodeOf;

struct Target {
    std::shared_ptr<TestService> test = ::ndk::SharedRefBase::make<TestService>();
    std::shared_ptr<ShapesService> shapes = ::ndk::SharedRefBase::make<ShapesService>();
    std::shared_ptr<ShapesCallback> callback = ::ndk::SharedRefBase::make<ShapesCallback>();
    ::android::sp<::platform::ipc::Node> testNode = nodeOf(test);
    ::android::sp<::platform::ipc::Node> shapesNode = nodeOf(shapes);
    ::android::sp<::platform::ipc::Node> callbackNode = nodeOf(callback);
};

template <typename T>
void readAs(const AParcel* p) {
    AParcel_setDataPosition(p, 0);
    T value{};
    if (::ndk::AParcel_readData(p, &value) == STATUS_OK) {
        // What was read writes back without trouble.
        ::ndk::ScopedAParcel out(AParcel_create());
        ::ndk::AParcel_writeData(out.get(), value);
    }
}

void readers(uint32_t which, const std::vector<uint8_t>& bytes) {
    ::ndk::ScopedAParcel p = ::platform::binder_ndk_testing::parcelOfWords(bytes);
    switch (which % 8) {
        case 0: readAs<nt::Capability>(p.get()); break;
        case 1: readAs<nt::Sample>(p.get()); break;
        case 2: readAs<nt::Scalars>(p.get()); break;
        case 3: readAs<std::vector<nt::Value>>(p.get()); break;
        case 4: readAs<nt::Capability::Choice>(p.get()); break;
        case 5: {
            AParcel_setDataPosition(p.get(), 0);
            ::ndk::AParcelableHolder holder{STABILITY_VINTF};
            if (holder.readFromParcel(p.get()) == STATUS_OK) {
                std::optional<nt::Aggregation> inner;
                holder.getParcelable(&inner);
            }
            break;
        }
        case 6: readAs<std::optional<std::vector<std::optional<nt::Aggregation>>>>(p.get()); break;
        default: readAs<std::vector<std::string>>(p.get()); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Target* target = new Target;
    platform::hidl::testing::Transaction transaction;
    if (!platform::hidl::testing::decodeStubInput(data, size, target->callbackNode, &transaction)) return 0;
    const uint32_t selector = transaction.code >> 30;
    transaction.code &= 0x3fffffffu;
    switch (selector) {
        case 0: platform::hidl::testing::dispatchTransaction(target->testNode, std::move(transaction)); break;
        case 1: platform::hidl::testing::dispatchTransaction(target->shapesNode, std::move(transaction)); break;
        case 2: platform::hidl::testing::dispatchTransaction(target->callbackNode, std::move(transaction)); break;
        default: readers(transaction.code, transaction.request.data); break;
    }
    return 0;
}
