// Drives the three Bluetooth-audio stubs with arbitrary transactions as they arrive from
// another process (the stub-dispatch input layout of platform::hidl_testing) into the
// recording servers, and the readers of the three top-level unions with arbitrary bytes.
// Every binder reference in an input resolves to a local port, so nothing leaves the process.
// The top two bits of the code pick the target: 0 the factory, 1 the provider, 2 the port,
// 3 the union readers (the low bits choose which).

#include <binder_ndk_testing/stub_input.h>

#include <cstring>

#include "recording_servers.h"

namespace {

using namespace btaudio_testing;

using ::platform::binder_ndk_testing::nodeOf;

struct Target {
    std::shared_ptr<RecordingFactory> factory = ::ndk::SharedRefBase::make<RecordingFactory>();
    std::shared_ptr<RecordingPort> port = ::ndk::SharedRefBase::make<RecordingPort>();
    ::android::sp<::platform::ipc::Node> factoryNode = nodeOf(factory);
    ::android::sp<::platform::ipc::Node> providerNode = nodeOf(factory->provider);
    ::android::sp<::platform::ipc::Node> portNode = nodeOf(port);
};

template <typename T>
void readUnion(const AParcel* p) {
    AParcel_setDataPosition(p, 0);
    T value;
    if (value.readFromParcel(p) == STATUS_OK) {
        // What was read writes back without trouble.
        ::ndk::ScopedAParcel out(AParcel_create());
        value.writeToParcel(out.get());
    }
}

void readers(uint32_t which, const std::vector<uint8_t>& bytes) {
    ::ndk::ScopedAParcel p = ::platform::binder_ndk_testing::parcelOfWords(bytes);
    switch (which % 3) {
        case 0: readUnion<bt::QevAudioCapabilities>(p.get()); break;
        case 1: readUnion<bt::QevAudioConfiguration>(p.get()); break;
        default: readUnion<bt::QevLeAudioCodecConfiguration>(p.get()); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Target* target = new Target;
    platform::hidl::testing::Transaction transaction;
    if (!platform::hidl::testing::decodeStubInput(data, size, target->portNode, &transaction)) return 0;
    const uint32_t selector = transaction.code >> 30;
    transaction.code &= 0x3fffffffu;
    switch (selector) {
        case 0: platform::hidl::testing::dispatchTransaction(target->factoryNode, std::move(transaction)); break;
        case 1: platform::hidl::testing::dispatchTransaction(target->providerNode, std::move(transaction)); break;
        case 2: platform::hidl::testing::dispatchTransaction(target->portNode, std::move(transaction)); break;
        default: readers(transaction.code, transaction.request.data); break;
    }
    return 0;
}
