// Proxies that reach an implementation in this process through the in-process carrier, its stub
// made by the factory the package library registered when it loaded.
#pragma once

#include <hidl/HidlBinderSupport.h>
#include <platform/ipc/node.h>

namespace displayoffload_test {

inline ::android::sp<::android::hardware::IBinder> stubOf(::android::hidl::base::V1_0::IBase* impl) {
    return ::android::hardware::getOrCreateCachedBinder(impl);
}

template <class Proxy>
::android::sp<Proxy> inProcessProxy(const ::android::sp<::android::hardware::IBinder>& binder) {
    return new Proxy(::android::hardware::BpHwBinder::forRemote(platform::ipc::localRemote(binder->localBinder())));
}

}  // namespace displayoffload_test
