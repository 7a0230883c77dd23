// Interfaces over binders: a proxy is a BpInterface of its interface, holding the remote binder.
#pragma once

#include <hwbinder/Binder.h>

namespace android::hardware {

// Turns an interface pointer back into the binder behind it. A proxy inherits its interface,
// IInterface and BpHwRefBase; asBinder calls the virtual onAsBinder, which hands out the reference
// that BpHwRefBase holds.
class IInterface : public virtual RefBase {
public:
    static sp<IBinder> asBinder(const IInterface* iface);
    static sp<IBinder> asBinder(const sp<IInterface>& iface) { return asBinder(iface.get()); }

protected:
    virtual IBinder* onAsBinder() = 0;
};

class BpHwRefBase : public virtual RefBase {
protected:
    explicit BpHwRefBase(const sp<IBinder>& remote) : mRemote(remote) {}
    IBinder* remote() const { return mRemote.get(); }
    // Releases the binder when the last strong reference goes, before the destructor runs;
    // remote() returns null from here on.
    void onLastStrongRef(const void*) override { mRemote.clear(); }

private:
    sp<IBinder> mRemote;
};

template <typename INTERFACE>
class BpInterface : public INTERFACE, public IInterface, public BpHwRefBase {
public:
    explicit BpInterface(const sp<IBinder>& remote) : BpHwRefBase(remote) {}

protected:
    IBinder* onAsBinder() override { return remote(); }
};

inline sp<IBinder> IInterface::asBinder(const IInterface* iface) {
    return iface ? const_cast<IInterface*>(iface)->onAsBinder() : nullptr;
}

}  // namespace android::hardware
