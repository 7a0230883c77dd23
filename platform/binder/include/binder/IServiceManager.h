// The service manager of native binder services. Names share the host service registry with
// HIDL services: "a.b.IFoo/instance" is registered as descriptor "a.b.IFoo", instance
// "instance" (split at the last '/'; a name without one has the empty instance).
#pragma once

#include <binder/IInterface.h>

namespace android {

class IServiceManager : public virtual RefBase {
public:
    virtual status_t addService(const String16& name, const sp<IBinder>& service, bool allowIsolated = false,
                                int dumpFlags = 0) = 0;
    // Null when nothing is registered under `name` now.
    virtual sp<IBinder> checkService(const String16& name) const = 0;
    // As checkService, retrying for up to kWaitLimitMs before giving up with null.
    virtual sp<IBinder> waitForService(const String16& name) = 0;
    sp<IBinder> getService(const String16& name) const { return checkService(name); }

    static constexpr int kWaitLimitMs = 5000;
};

sp<IServiceManager> defaultServiceManager();

template <typename INTERFACE>
sp<INTERFACE> waitForService(const String16& name) {
    return INTERFACE::asInterface(defaultServiceManager()->waitForService(name));
}

template <typename INTERFACE>
status_t getService(const String16& name, sp<INTERFACE>* out) {
    sp<IBinder> binder = defaultServiceManager()->checkService(name);
    if (binder == nullptr) return NAME_NOT_FOUND;
    *out = INTERFACE::asInterface(binder);
    return *out == nullptr ? BAD_TYPE : OK;
}

}  // namespace android
