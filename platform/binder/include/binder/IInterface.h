// Interfaces over binders: a stub is a BnInterface (the interface and a local binder), a proxy a
// BpInterface (the interface and the remote binder it calls).
#pragma once

#include <binder/Binder.h>

namespace android {

class IInterface : public virtual RefBase {
public:
    static sp<IBinder> asBinder(const IInterface* iface);
    static sp<IBinder> asBinder(const sp<IInterface>& iface) { return asBinder(iface.get()); }

protected:
    ~IInterface() override = default;
    virtual IBinder* onAsBinder() = 0;
};

inline sp<IBinder> IInterface::asBinder(const IInterface* iface) {
    return iface ? const_cast<IInterface*>(iface)->onAsBinder() : nullptr;
}

template <typename INTERFACE>
class BnInterface : public INTERFACE, public BBinder {
public:
    sp<IInterface> queryLocalInterface(const String16& descriptor) override {
        if (descriptor == INTERFACE::descriptor) return sp<IInterface>(static_cast<INTERFACE*>(this));
        return nullptr;
    }
    const String16& getInterfaceDescriptor() const override { return INTERFACE::descriptor; }

protected:
    IBinder* onAsBinder() override { return this; }
};

template <typename INTERFACE>
class BpInterface : public INTERFACE, public BpRefBase {
public:
    explicit BpInterface(const sp<IBinder>& remote) : BpRefBase(remote) {}

protected:
    IBinder* onAsBinder() override { return remote(); }
};

}  // namespace android
