// Tapped conversations for the tests: a client's proxies whose every transaction passes a
// tap, to a recording service in this process or in a process of its own.
#pragma once

#include <binder/BpBinder.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <hidl/testing/service_processes.h>
#include <hidl/testing/tap.h>

#include <memory>

#include "calls.h"

namespace gnss_aidl {

using ::platform::hidl::testing::Tap;

inline const char* kHash = "88fac4bd1de4533f7053634f168bfbb864d116ef";

inline const std::vector<::platform::hidl::testing::Instance> kInstances{
    {"vendor.vorlane.hardware.gnss.IQevGnss", "default"},
    {"vendor.vorlane.hardware.gnss.IQevAGnssRilCallback", "default"},
    {"vendor.vorlane.hardware.gnss.IQevGnssExtraCallback", "default"}};

// A proxy of I over a new tap on whatever `object` is: a remote's transport, or a local stub.
template <typename I>
sp<I> tapped(const sp<I>& object, sp<Tap>* tap) {
    sp<::android::IBinder> binder = ::android::IInterface::asBinder(object);
    sp<::platform::ipc::Remote> remote;
    if (binder == nullptr) return nullptr;
    if (binder->remoteBinder() != nullptr) {
        remote = binder->remoteBinder()->remote();
    } else {
        remote = ::platform::ipc::localRemote(sp<::android::BBinder>(binder->localBinder()));
    }
    *tap = new Tap(remote);
    return I::asInterface(::android::BpBinder::create(*tap));
}

// The registered name's service as a tapped proxy.
template <typename I>
sp<I> tappedService(const char* name, sp<Tap>* tap) {
    sp<::android::IBinder> binder = ::android::defaultServiceManager()->checkService(String16(name));
    if (binder == nullptr || binder->remoteBinder() == nullptr) return nullptr;
    *tap = new Tap(binder->remoteBinder()->remote());
    return I::asInterface(::android::BpBinder::create(*tap));
}

}  // namespace gnss_aidl
