// NDK objects behind the stub-dispatch input layout of platform::hidl_testing, shared by the
// NDK packages' fuzz targets and the writers of their seed corpora.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_interface_utils.h>
#include <android/binder_libbinder.h>
#include <binder/Binder.h>
#include <binder/BpBinder.h>
#include <hidl/testing/stub_dispatch.h>
#include <hidl/testing/tap.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace platform::binder_ndk_testing {

// The transport node behind a local NDK object: where a fuzz input is dispatched.
inline ::android::sp<::platform::ipc::Node> nodeOf(const std::shared_ptr<::ndk::ICInterface>& object) {
    ::android::sp<::android::IBinder> binder = AIBinder_toPlatformBinder(object->asBinder().get());
    return ::android::sp<::platform::ipc::Node>(binder->localBinder());
}

// An NDK proxy of the local `stub` whose transactions pass through `tap`, which keeps their
// bytes for the seed corpus.
template <typename I>
std::shared_ptr<I> tapped(const std::shared_ptr<::ndk::ICInterface>& stub,
                          ::android::sp<::platform::hidl::testing::Tap>* tap) {
    *tap = new ::platform::hidl::testing::Tap(::platform::ipc::localRemote(nodeOf(stub)));
    return I::fromBinder(::ndk::SpAIBinder(AIBinder_fromPlatformBinder(::android::BpBinder::create(*tap))));
}

// Writes what `p` holds as a reader input under `code`: the readers take the stream of a
// message, and the parcel's bytes are that stream.
inline bool writeParcelInput(const std::string& path, uint32_t code, const AParcel* p) {
    ::platform::ipc::Message m;
    const int32_t size = AParcel_getDataSize(p);
    AParcel_setDataPosition(p, 0);
    for (int32_t i = 0; i < size; i += 4) {
        int32_t w = 0;
        AParcel_readInt32(p, &w);
        const auto* b = reinterpret_cast<const uint8_t*>(&w);
        m.data.insert(m.data.end(), b, b + 4);
    }
    return ::platform::hidl::testing::writeStubInput(path, code, m);
}

// A parcel holding `bytes` as the int32 words a reader takes (a short last word zero-filled).
inline ::ndk::ScopedAParcel parcelOfWords(const std::vector<uint8_t>& bytes) {
    ::ndk::ScopedAParcel p(AParcel_create());
    for (size_t i = 0; i < bytes.size(); i += 4) {
        int32_t word = 0;
        std::memcpy(&word, bytes.data() + i, std::min<size_t>(4, bytes.size() - i));
        AParcel_writeInt32(p.get(), word);
    }
    return p;
}

}  // namespace platform::binder_ndk_testing
