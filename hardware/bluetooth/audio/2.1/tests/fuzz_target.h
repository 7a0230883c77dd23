// The stubs of one version's three interfaces over recording implementations, fed one
// stub-dispatch input at a time (see fuzz_input.h). A binder reference in an input stands for
// the port, so a session start gets a real port; the provider plays no port while fuzzed.
#pragma once

#include <hidl/HidlBinderSupport.h>
#include <hidl/testing/stub_dispatch.h>

#include "fuzz_input.h"
#include "recording.h"

namespace bt_audio_test {

template <typename Port, typename Provider, typename Factory>
class FuzzTarget {
public:
    FuzzTarget() {
        providerImpl_->playsPorts = false;
        port_ = ::android::hardware::getOrCreateCachedBinder(portImpl_.get());
        provider_ = ::android::hardware::getOrCreateCachedBinder(providerImpl_.get());
        factory_ = ::android::hardware::getOrCreateCachedBinder(factoryImpl_.get());
    }

    void run(const uint8_t* data, size_t size) {
        platform::hidl::testing::Transaction transaction;
        if (!platform::hidl::testing::decodeStubInput(data, size, port_, &transaction)) return;
        const uint32_t target = transaction.code & bt_audio_fuzz::kTargetMask;
        transaction.code &= ~bt_audio_fuzz::kTargetMask;
        const sp<::android::hardware::IBinder>& stub =
            target == bt_audio_fuzz::kProvider ? provider_ : target == bt_audio_fuzz::kFactory ? factory_ : port_;
        platform::hidl::testing::dispatchTransaction(stub, std::move(transaction));
        log_.clear();
    }

private:
    CallLog log_;
    sp<Port> portImpl_ = new Port(&log_);
    sp<Provider> providerImpl_ = new Provider(&log_);
    sp<Factory> factoryImpl_ = new Factory(&log_);
    sp<::android::hardware::IBinder> port_, provider_, factory_;
};

}  // namespace bt_audio_test
