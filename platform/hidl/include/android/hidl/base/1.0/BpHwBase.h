// Proxy of the base interface. Its static `_hidl_` functions perform each base operation on any
// proxy; the proxies of all interfaces call them for their base operations.
#pragma once

#include <mutex>
#include <vector>

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlInstrumentor.h>
#include <hwbinder/IInterface.h>

namespace android::hidl::base::V1_0 {

// The interface side comes from BpInterface and the instrumentation hooks from HidlInstrumentor,
// two separate bases of one object.
class BpHwBase : public ::android::hardware::BpInterface<IBase>,
                 public ::android::hardware::details::HidlInstrumentor {
public:
    // Explicit, so a binder is never turned into a proxy by an implicit conversion.
    explicit BpHwBase(const sp<::android::hardware::IBinder>& impl);

    using Pure = IBase;
    // Overrides the false that IBase returns, which is how a caller holding an IBase tells a proxy
    // from a local implementation.
    bool isRemote() const override { return true; }

    using IInterface = ::android::hardware::IInterface;
    using Instrumentor = ::android::hardware::details::HidlInstrumentor;
    // The static functions take the interface and instrumentor parts of a proxy as two pointers,
    // because those bases are unrelated and one cannot be reached from the other without knowing
    // the concrete class.
    static Return<void> _hidl_interfaceChain(IInterface* self, Instrumentor* in, interfaceChain_cb cb);
    static Return<void> _hidl_debug(IInterface* self, Instrumentor* in, const hidl_handle& fd,
                                    const hidl_vec<hidl_string>& options);
    static Return<void> _hidl_interfaceDescriptor(IInterface* self, Instrumentor* in, interfaceDescriptor_cb cb);
    static Return<void> _hidl_getHashChain(IInterface* self, Instrumentor* in, getHashChain_cb cb);
    static Return<void> _hidl_setHALInstrumentation(IInterface* self, Instrumentor* in);
    static Return<void> _hidl_ping(IInterface* self, Instrumentor* in);
    static Return<void> _hidl_getDebugInfo(IInterface* self, Instrumentor* in, getDebugInfo_cb cb);
    static Return<void> _hidl_notifySyspropsChanged(IInterface* self, Instrumentor* in);

    // The overrides below must keep the exact signatures of IBase; the override keyword turns any
    // drift into a compile error.
    Return<void> interfaceChain(interfaceChain_cb cb) override;
    Return<void> debug(const hidl_handle& fd, const hidl_vec<hidl_string>& options) override;
    Return<void> interfaceDescriptor(interfaceDescriptor_cb cb) override;
    Return<void> getHashChain(getHashChain_cb cb) override;
    Return<void> setHALInstrumentation() override;
    // Death links have no static counterpart above: they belong to one proxy object, whose private
    // mDeathLinks other proxy classes cannot reach.
    Return<bool> linkToDeath(const sp<hidl_death_recipient>& recipient, uint64_t cookie) override;
    Return<void> ping() override;
    Return<void> getDebugInfo(getDebugInfo_cb cb) override;
    Return<void> notifySyspropsChanged() override;
    Return<bool> unlinkToDeath(const sp<hidl_death_recipient>& recipient) override;

protected:
    // RefBase calls this hook when the last strong reference is dropped, before the object is
    // deleted.
    void onLastStrongRef(const void* id) override;

private:
    ::android::hardware::details::DeathLinks mDeathLinks;
};

}  // namespace android::hidl::base::V1_0
