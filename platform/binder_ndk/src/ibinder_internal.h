// What the NDK runtime's objects are inside: parcels and statuses wrap the native runtime's,
// and a binder is either a local object of a class (ABBinder, itself a native local binder) or
// a reference to any other native binder (ABpBinder).
#pragma once

#include <android/binder_ibinder.h>
#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <binder/Status.h>

#include <atomic>
#include <memory>
#include <string>

struct AIBinder_Class {
    std::string descriptor;
    ::android::String16 descriptor16;
    AIBinder_Class_onCreate onCreate = nullptr;
    AIBinder_Class_onDestroy onDestroy = nullptr;
    AIBinder_Class_onTransact onTransact = nullptr;
    std::atomic<AIBinder_onDump> onDump{nullptr};
    std::atomic<AIBinder_handleShellCommand> handleShellCommand{nullptr};
};

struct AIBinder : public virtual ::android::RefBase {
    virtual ::android::sp<::android::IBinder> platform() = 0;
    // The same binder without a reference of its own, for the call path, which holds one.
    virtual ::android::IBinder* platformBinder() = 0;
    virtual bool isRemote() const = 0;
    virtual void* userData() { return nullptr; }
    const AIBinder_Class* getClass() const { return mClass.load(std::memory_order_acquire); }

protected:
    std::atomic<const AIBinder_Class*> mClass{nullptr};
};

// A local object of a class.
class ABBinder : public AIBinder, public ::android::BBinder {
public:
    ABBinder(const AIBinder_Class* clazz, void* userData);
    ::android::sp<::android::IBinder> platform() override { return this; }
    ::android::IBinder* platformBinder() override { return this; }
    bool isRemote() const override { return false; }
    void* userData() override { return mUserData; }
    const ::android::String16& getInterfaceDescriptor() const override { return getClass()->descriptor16; }

protected:
    ~ABBinder() override;
    ::android::status_t onTransact(uint32_t code, const ::android::Parcel& data, ::android::Parcel* reply,
                                   uint32_t flags) override;

private:
    void* mUserData;
};

// Any other binder: an object in another process, behind a carrier, or of the native runtime.
class ABpBinder : public AIBinder {
public:
    explicit ABpBinder(const ::android::sp<::android::IBinder>& binder) : mBinder(binder) {}
    ::android::sp<::android::IBinder> platform() override { return mBinder; }
    ::android::IBinder* platformBinder() override { return mBinder.get(); }
    bool isRemote() const override { return mBinder->remoteBinder() != nullptr; }
    bool associate(const AIBinder_Class* clazz);

private:
    ::android::sp<::android::IBinder> mBinder;
};

struct AIBinder_Weak {
    ::android::wp<AIBinder> binder;
};

struct AStatus {
    ::android::binder::Status status;
    std::string message;  // kept as text so that getMessage can hand out a pointer
};

// A parcel of the runtime: one the transport lends to a class's transaction callback for the
// call (nothing more than the pointer), or an OwnedParcel.
struct AParcel {
    explicit AParcel(::android::Parcel* p) : parcel(p) {}
    AParcel(const AParcel&) = delete;
    AParcel& operator=(const AParcel&) = delete;
    ::android::Parcel* parcel;
    // The binder a request was prepared for: only compared, so no reference is taken (the
    // caller of a transaction holds one).
    const ::android::IBinder* target = nullptr;
};

// A parcel with a native parcel of its own: every parcel the runtime hands out to be deleted
// (AParcel_create, the parcels of a call).
struct OwnedParcel : AParcel {
    OwnedParcel() : AParcel(&owned) {}
    ::android::Parcel owned;
};

namespace binder_ndk {
// Parcels of calls come from a small per-thread pool that keeps their buffers, so a call
// allocates no parcel of its own once a thread has made one.
AParcel* newParcel();
void deleteParcel(AParcel* parcel);  // one newParcel made
// The one OK status: every call that succeeds returns it, so success allocates nothing.
// AStatus_delete leaves it alone. It is made when the runtime is loaded (before any library
// that calls it) and never destroyed, since a thread may still hand it out while the process
// exits; its address is a constant, so it is reached without a call.
union OkStatus {
    AStatus status;
    OkStatus() : status() {}
    ~OkStatus() {}
};
inline OkStatus gOkStatus;
inline AStatus* okStatus() { return &gOkStatus.status; }
}  // namespace binder_ndk

namespace binder_ndk {
// The runtime's binder for a native one: the NDK object itself, or a new reference.
::android::sp<AIBinder> fromPlatform(const ::android::sp<::android::IBinder>& binder);
// Transaction codes the runtime serves for every class.
constexpr uint32_t kDumpTransaction = ::android::B_PACK_CHARS('_', 'D', 'M', 'P');
constexpr uint32_t kShellCommandTransaction = ::android::B_PACK_CHARS('_', 'C', 'M', 'D');
}  // namespace binder_ndk
