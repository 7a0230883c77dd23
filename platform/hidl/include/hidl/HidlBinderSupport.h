// What generated proxies and stubs need of the runtime beside the parcel: embedded parts of
// the runtime's own types, binder caching and conversion, and death links.
#pragma once

#include <mutex>
#include <vector>

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlSupport.h>
#include <hwbinder/Binder.h>
#include <hwbinder/Parcel.h>

namespace android::hidl::base::V1_0 {
class BnHwBase;
}

namespace android::hardware {

status_t writeEmbeddedToParcel(const hidl_string& string, Parcel* parcel, size_t parentHandle,
                               size_t parentOffset);
// Resolves the text of a received string image; BAD_VALUE when it is not NUL-terminated.
status_t readEmbeddedFromParcel(const hidl_string& string, const Parcel& parcel,
                                size_t parentHandle, size_t parentOffset);
status_t writeEmbeddedToParcel(const hidl_memory& memory, Parcel* parcel, size_t parentHandle,
                               size_t parentOffset);
status_t readEmbeddedFromParcel(const hidl_memory& memory, const Parcel& parcel,
                                size_t parentHandle, size_t parentOffset);

// Wraps a client's death recipient for a binder: tells it of the death with its cookie and
// the interface it was linked through.
class hidl_binder_death_recipient : public IBinder::DeathRecipient {
public:
    hidl_binder_death_recipient(const sp<hidl_death_recipient>& recipient, uint64_t cookie,
                                const sp<hidl::base::V1_0::IBase>& base);
    void binderDied(const wp<IBinder>& who) override;
    wp<hidl_death_recipient> getRecipient() const { return mRecipient; }

private:
    wp<hidl_death_recipient> mRecipient;
    uint64_t mCookie;
    wp<hidl::base::V1_0::IBase> mBase;
};

// The binder through which `iface` is reached: a proxy's remote binder, or the (cached) stub
// of a local implementation made by the stub factory of its descriptor. Null when none.
sp<IBinder> getOrCreateCachedBinder(hidl::base::V1_0::IBase* iface);

namespace details {

// A proxy's death links, under the proxy's mutex.
class DeathLinks {
public:
    bool link(IBinder* remote, const sp<hidl_death_recipient>& recipient, uint64_t cookie,
              const sp<hidl::base::V1_0::IBase>& proxy);
    bool unlink(IBinder* remote, const sp<hidl_death_recipient>& recipient);
    void clear();

private:
    std::mutex mMutex;
    std::vector<sp<hidl_binder_death_recipient>> mDeathRecipients;
};

// The implementation behind a local stub, or null when `binder` is not a stub.
sp<hidl::base::V1_0::IBase> implementationOf(const sp<IBinder>& binder);
// Whether `iface`'s interface chain names `descriptor`; a transport failure is the status.
Return<bool> canCastInterface(hidl::base::V1_0::IBase* iface, const char* descriptor,
                              bool emitError = false);

}  // namespace details

// An interface object from a received binder: a new proxy for a binder of another process;
// for a local stub its implementation when that implementation's chain names IType, else null.
template <typename IType, typename ProxyType>
sp<IType> fromBinder(const sp<IBinder>& binder) {
    if (binder == nullptr) return nullptr;
    if (binder->localBinder() == nullptr) return sp<IType>(new ProxyType(binder));
    sp<hidl::base::V1_0::IBase> impl = details::implementationOf(binder);
    if (impl == nullptr) return nullptr;
    Return<bool> castable = details::canCastInterface(impl.get(), IType::descriptor);
    if (!castable.isOk() || !static_cast<bool>(castable)) return nullptr;
    // A dynamic cast: IBase may be a virtual base of IType.
    return sp<IType>(dynamic_cast<IType*>(impl.get()));
}

}  // namespace android::hardware
