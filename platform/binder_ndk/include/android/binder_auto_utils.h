// Owning wrappers of the NDK runtime's handles: a binder reference (SpAIBinder), a weak one,
// a parcel, a call status and a file descriptor. Each releases what it holds when destroyed.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <platform/assert2.h>

#include <atomic>
#include <string>
#include <utility>

namespace ndk {

namespace internal {
// Closes `fd`; a failure is logged as "Could not close FD <fd>: <reason>".
void closeFileDescriptor(int fd);
}  // namespace internal

// One strong reference to a binder.
class SpAIBinder {
public:
    SpAIBinder() = default;
    // Takes over the reference the caller owns.
    explicit SpAIBinder(AIBinder* binder) : mBinder(binder) {}
    SpAIBinder(std::nullptr_t) {}
    SpAIBinder(const SpAIBinder& other) : mBinder(other.mBinder) { AIBinder_incStrong(mBinder); }
    SpAIBinder(SpAIBinder&& other) noexcept : mBinder(other.release()) {}
    SpAIBinder& operator=(const SpAIBinder& other) {
        if (this != &other) {
            AIBinder_incStrong(other.mBinder);
            set(other.mBinder);
        }
        return *this;
    }
    SpAIBinder& operator=(SpAIBinder&& other) noexcept {
        if (this != &other) set(other.release());
        return *this;
    }
    ~SpAIBinder() { set(nullptr); }

    // Drops the held reference and takes over `binder`'s. The held value must not change while
    // the old reference is dropped (a destructor writing through getR, another thread): that
    // would lose or double a reference, so it aborts.
    void set(AIBinder* binder) {
        std::atomic_ref<AIBinder*> held(mBinder);
        AIBinder* old = held.load();
        AIBinder_decStrong(old);
        if (!held.compare_exchange_strong(old, binder)) __assert2(__FILE__, __LINE__, __PRETTY_FUNCTION__, "Race detected.");
    }
    AIBinder* get() const { return mBinder; }
    AIBinder* release() { return std::exchange(mBinder, nullptr); }
    // For out-parameters that hand over a reference; drop the held one first.
    AIBinder** getR() { return &mBinder; }

    bool operator==(const SpAIBinder& o) const { return mBinder == o.mBinder; }
    bool operator!=(const SpAIBinder& o) const { return mBinder != o.mBinder; }
    bool operator<(const SpAIBinder& o) const { return mBinder < o.mBinder; }

private:
    AIBinder* mBinder = nullptr;
};

namespace impl {

// Owns one handle of type T, released with Destroy.
template <typename T, void (*Destroy)(T*)>
class ScopedHandle {
public:
    ScopedHandle() = default;
    explicit ScopedHandle(T* t) : mT(t) {}
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ScopedHandle(ScopedHandle&& o) noexcept : mT(o.release()) {}
    ScopedHandle& operator=(ScopedHandle&& o) noexcept {
        if (this != &o) set(o.release());
        return *this;
    }
    ~ScopedHandle() { set(nullptr); }

    void set(T* t) {
        T* old = std::exchange(mT, t);
        if (old) Destroy(old);
    }
    T* get() const { return mT; }
    T* release() { return std::exchange(mT, nullptr); }
    T** getR() { return &mT; }

private:
    T* mT = nullptr;
};

}  // namespace impl

class ScopedAParcel : public impl::ScopedHandle<AParcel, AParcel_delete> {
public:
    using ScopedHandle::ScopedHandle;
};

class ScopedAIBinder_Weak : public impl::ScopedHandle<AIBinder_Weak, AIBinder_Weak_delete> {
public:
    using ScopedHandle::ScopedHandle;
    // A strong reference, empty once the object is gone.
    SpAIBinder promote() const { return SpAIBinder(AIBinder_Weak_promote(get())); }
};

// The status a call returns.
class ScopedAStatus : public impl::ScopedHandle<AStatus, AStatus_delete> {
public:
    ScopedAStatus() = default;
    explicit ScopedAStatus(AStatus* status) : ScopedHandle(status) {}

    static ScopedAStatus ok() { return ScopedAStatus(AStatus_newOk()); }
    static ScopedAStatus fromStatus(binder_status_t status) { return ScopedAStatus(AStatus_fromStatus(status)); }
    static ScopedAStatus fromExceptionCode(binder_exception_t exception) {
        return ScopedAStatus(AStatus_fromExceptionCode(exception));
    }
    static ScopedAStatus fromExceptionCodeWithMessage(binder_exception_t exception, const char* message) {
        return ScopedAStatus(AStatus_fromExceptionCodeWithMessage(exception, message));
    }
    static ScopedAStatus fromServiceSpecificError(int32_t code) {
        return ScopedAStatus(AStatus_fromServiceSpecificError(code));
    }
    static ScopedAStatus fromServiceSpecificErrorWithMessage(int32_t code, const char* message) {
        return ScopedAStatus(AStatus_fromServiceSpecificErrorWithMessage(code, message));
    }

    // An empty wrapper counts as OK: nothing failed.
    bool isOk() const { return get() == nullptr || AStatus_isOk(get()); }
    binder_exception_t getExceptionCode() const { return AStatus_getExceptionCode(get()); }
    int32_t getServiceSpecificError() const { return AStatus_getServiceSpecificError(get()); }
    binder_status_t getStatus() const { return AStatus_getStatus(get()); }
    const char* getMessage() const { return AStatus_getMessage(get()); }
    std::string getDescription() const {
        const char* d = AStatus_getDescription(get());
        std::string out(d);
        AStatus_deleteDescription(d);
        return out;
    }
};

// An owned file descriptor (-1 for none), closed when released.
class ScopedFileDescriptor {
public:
    ScopedFileDescriptor() = default;
    explicit ScopedFileDescriptor(int fd) : mFd(fd) {}
    ScopedFileDescriptor(const ScopedFileDescriptor&) = delete;
    ScopedFileDescriptor& operator=(const ScopedFileDescriptor&) = delete;
    ScopedFileDescriptor(ScopedFileDescriptor&& o) noexcept : mFd(o.release()) {}
    ScopedFileDescriptor& operator=(ScopedFileDescriptor&& o) noexcept {
        if (this != &o) set(o.release());
        return *this;
    }
    ~ScopedFileDescriptor() { set(-1); }

    void set(int fd) {
        const int old = std::exchange(mFd, fd);
        if (old >= 0) internal::closeFileDescriptor(old);
    }
    int get() const { return mFd; }
    int release() { return std::exchange(mFd, -1); }
    // A new descriptor for the same file (empty when there is none or duplicating fails).
    ScopedFileDescriptor dup() const;

    bool operator==(const ScopedFileDescriptor& o) const { return mFd == o.mFd; }

private:
    int mFd = -1;
};

}  // namespace ndk
