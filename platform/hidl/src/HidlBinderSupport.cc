// Embedded parts of the runtime's types, death links, and binders of interface objects.

#include <android/hidl/base/1.0/BnHwBase.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/ServiceManagement.h>
#include <hwbinder/IInterface.h>
#include <hwbinder/ProcessState.h>

namespace android::hardware {

using hidl::base::V1_0::BnHwBase;
using hidl::base::V1_0::IBase;

// Transfers the parts of strings and memory objects that lie outside their own records, manages
// death links, and maps interface objects to binders and back. Each embedded reader must visit the
// same children in the same order as its writer, with offsets counted from the start of the parent
// buffer. getOrCreateCachedBinder returns a proxy's remote binder, or finds or builds the stub of
// a local object through gBnMap; implementationOf goes the other way. DeathLinks wraps a recipient
// for the binder layer and keeps the wrapper so that unlink can find it.
status_t writeEmbeddedToParcel(const hidl_string& string, Parcel* parcel, size_t parentHandle,
                               size_t parentOffset) {
    size_t child;
    // The terminator travels too: "abc" takes 4 bytes and an empty string takes 1.
    return parcel->writeEmbeddedBuffer(string.c_str(), string.size() + 1, &child, parentHandle,
                                       parentOffset + hidl_string::kOffsetOfBuffer);
}

status_t readEmbeddedFromParcel(const hidl_string& string, const Parcel& parcel,
                                size_t parentHandle, size_t parentOffset) {
    size_t child;
    const void* text;
    // size() comes from the record already received in the parent buffer, so that buffer must be
    // read before this call.
    status_t err = parcel.readEmbeddedBuffer(size_t{string.size()} + 1, &child, parentHandle,
                                             parentOffset + hidl_string::kOffsetOfBuffer, &text);
    if (err != OK) return err;
    // The text has to end where its size says: for size 3, byte 3 must be NUL, or code using
    // c_str() could run past the buffer.
    return static_cast<const char*>(text)[string.size()] == '\0' ? OK : BAD_VALUE;
}

status_t writeEmbeddedToParcel(const hidl_memory& memory, Parcel* parcel, size_t parentHandle,
                               size_t parentOffset) {
    // Handle first, then name; the reader below takes them in the same order.
    status_t err = parcel->writeEmbeddedNativeHandle(memory.handle(), parentHandle,
                                                     parentOffset + hidl_memory::kOffsetOfHandle);
    if (err != OK) return err;
    // Offsets add up within one parent: the text's pointer slot lies at parentOffset +
    // kOffsetOfName + kOffsetOfBuffer.
    return writeEmbeddedToParcel(memory.name(), parcel, parentHandle,
                                 parentOffset + hidl_memory::kOffsetOfName);
}

status_t readEmbeddedFromParcel(const hidl_memory& memory, const Parcel& parcel,
                                size_t parentHandle, size_t parentOffset) {
    const native_handle_t* handle;
    // A memory object without a handle is accepted, and its name is still read.
    status_t err = parcel.readNullableEmbeddedNativeHandle(
        parentHandle, parentOffset + hidl_memory::kOffsetOfHandle, &handle);
    if (err != OK) return err;
    return readEmbeddedFromParcel(memory.name(), parcel, parentHandle,
                                  parentOffset + hidl_memory::kOffsetOfName);
}

hidl_binder_death_recipient::hidl_binder_death_recipient(const sp<hidl_death_recipient>& recipient,
                                                         uint64_t cookie, const sp<IBase>& base)
    : mRecipient(recipient), mCookie(cookie), mBase(base) {}

void hidl_binder_death_recipient::binderDied(const wp<IBinder>&) {
    // The wrapper does not keep the recipient alive; if it is already gone, the notice is dropped.
    if (sp<hidl_death_recipient> r = mRecipient.promote()) r->serviceDied(mCookie, mBase);
}

sp<IBinder> getOrCreateCachedBinder(IBase* iface) {
    if (iface == nullptr) return nullptr;
    if (iface->isRemote()) {
        // A remote object needs no stub: the binder its proxy refers to is passed on, or null if
        // it is no IInterface.
        auto* proxy = dynamic_cast<IInterface*>(iface);
        return proxy ? IInterface::asBinder(proxy) : nullptr;
    }
    std::string descriptor;
    // Asked before the lock is taken, so this virtual call does not run with gBnMap locked.
    Return<void> ret = iface->interfaceDescriptor([&](const hidl_string& d) { descriptor = d; });
    if (!ret.isOk()) return nullptr;
    // Held from lookup to store, so two threads asking for the same object cannot each create a
    // stub.
    auto lock = details::gBnMap.lock();
    wp<BHwBinder>& slot = details::gBnMap.getLocked(iface);
    // The map's reference is weak and does not keep a stub alive. When promotion fails, a new stub
    // replaces the old one in the same slot.
    sp<IBinder> binder = slot.promote();
    if (binder == nullptr) {
        auto make = details::getBnConstructorMap().get(descriptor);
        if (!make) return nullptr;
        // The constructor gets an IBase pointer as void*, so it must cast back to exactly IBase*
        // before any other conversion.
        binder = make(static_cast<void*>(iface));
        slot = binder == nullptr ? nullptr : binder->localBinder();
    }
    return binder;
}

namespace details {

bool DeathLinks::link(IBinder* remote, const sp<hidl_death_recipient>& recipient, uint64_t cookie,
                      const sp<IBase>& proxy) {
    if (recipient == nullptr || remote == nullptr) return false;
    ProcessState::self()->startThreadPool();
    sp<hidl_binder_death_recipient> wrapper(new hidl_binder_death_recipient(recipient, cookie, proxy));
    std::lock_guard<std::mutex> lock(mMutex);
    mDeathRecipients.push_back(wrapper);
    return remote->linkToDeath(wrapper) == OK;
}

bool DeathLinks::unlink(IBinder* remote, const sp<hidl_death_recipient>& recipient) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Searches from the newest link: a recipient linked with cookie 1 and then cookie 2 loses the
    // link with cookie 2 first.
    for (auto it = mDeathRecipients.rbegin(); it != mDeathRecipients.rend(); ++it) {
        if ((*it)->getRecipient() != recipient.get()) continue;
        status_t err = remote->unlinkToDeath(*it);
        // base() of a reverse iterator points one past its element, so the next one's base() is
        // the element itself: with three entries and `it` on the last, that is index 2. The entry
        // goes even if the binder reported an error.
        mDeathRecipients.erase(std::next(it).base());
        return err == OK;
    }
    return false;
}

void DeathLinks::clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mDeathRecipients.clear();
}

sp<IBase> implementationOf(const sp<IBinder>& binder) {
    // A null binder and a remote one both give null, since localBinder() returns null unless
    // overridden.
    auto* stub = binder ? dynamic_cast<BnHwBase*>(binder->localBinder()) : nullptr;
    return stub ? stub->getImpl() : nullptr;
}

Return<bool> canCastInterface(IBase* iface, const char* descriptor, bool emitError) {
    if (iface == nullptr) return false;
    bool found = false;
    // On a proxy this is a transaction and can fail; on a local object it is a direct call.
    Return<void> ret = iface->interfaceChain([&](const hidl_vec<hidl_string>& chain) {
        for (const auto& d : chain)
            if (d == descriptor) found = true;
    });
    if (!ret.isOk()) {
        // `emitError` decides whether the caller can tell a failed call from an interface missing
        // from the chain.
        if (emitError) return ret.getStatus();
        return false;
    }
    return found;
}

}  // namespace details
}  // namespace android::hardware
