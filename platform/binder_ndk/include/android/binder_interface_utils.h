// The bases of generated NDK interfaces: objects owned through shared pointers
// (SharedRefBase), the interface base (ICInterface) and the proxy and stub bases
// (BpCInterface, BnCInterface).
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <platform/assert2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace ndk {

// An object that is owned through shared pointers it hands out itself: make() creates it and
// its first shared reference, and ref() gives further ones. Destroying it any other way (one
// that was never handed out, or deleted while shared references live) aborts.
class SharedRefBase {
public:
    SharedRefBase() = default;
    SharedRefBase(const SharedRefBase&) = delete;
    SharedRefBase& operator=(const SharedRefBase&) = delete;
    virtual ~SharedRefBase() {
        if (!mRefCreated.load(std::memory_order_acquire))
            __assert2(__FILE__, __LINE__, __PRETTY_FUNCTION__, "SharedRefBase: no ref created during lifetime");
        if (!mThis.expired())
            __assert2(__FILE__, __LINE__, __PRETTY_FUNCTION__,
                      "SharedRefBase: destructed but still able to lock weak_ptr. Is this object double-owned?");
    }

    // A shared reference to this object; the first call creates the owning one.
    template <typename T = SharedRefBase>
    std::shared_ptr<T> ref() {
        return std::static_pointer_cast<T>(refBase());
    }
    template <typename T = SharedRefBase>
    std::shared_ptr<const T> ref() const {
        return std::static_pointer_cast<const T>(const_cast<SharedRefBase*>(this)->refBase());
    }

    template <typename T, typename... Args>
    static std::shared_ptr<T> make(Args&&... args) {
        T* object = new T(std::forward<Args>(args)...);
        return object->template ref<T>();
    }

private:
    std::shared_ptr<SharedRefBase> refBase() {
        std::lock_guard<std::mutex> lock(mRefMutex);
        std::shared_ptr<SharedRefBase> strong = mThis.lock();
        if (!strong && !mRefCreated.load(std::memory_order_relaxed)) {
            strong = std::shared_ptr<SharedRefBase>(this);
            mThis = strong;
            mRefCreated.store(true, std::memory_order_release);
        }
        return strong;
    }

    std::mutex mRefMutex;
    std::weak_ptr<SharedRefBase> mThis;
    std::atomic<bool> mRefCreated{false};
};

// The base of every interface: its binder, where it lives, and the dump and shell-command
// requests a server may answer.
class ICInterface : public SharedRefBase {
public:
    ICInterface() = default;
    ~ICInterface() override = default;

    virtual SpAIBinder asBinder() = 0;
    virtual bool isRemote() = 0;
    virtual binder_status_t dump(int /*fd*/, const char** /*args*/, uint32_t /*numArgs*/) { return STATUS_OK; }
    virtual binder_status_t handleShellCommand(int /*in*/, int /*out*/, int /*err*/, const char** /*argv*/,
                                               uint32_t /*argc*/) {
        return STATUS_OK;
    }

    // The interface object a local binder of an interface class carries; empty for any other
    // binder. Only for binders of classes made by defineClass.
    static std::shared_ptr<ICInterface> asInterface(AIBinder* binder);
    // Defines an interface class whose binders carry a shared reference to their interface
    // object (AIBinder_new's argument), with the dump and shell-command hooks attached.
    static AIBinder_Class* defineClass(const char* interfaceDescriptor, AIBinder_Class_onTransact onTransact);
};

// The proxy base: an interface reached through a binder it holds for its whole life.
template <typename INTERFACE>
class BpCInterface : public INTERFACE {
public:
    explicit BpCInterface(const SpAIBinder& binder) : mBinder(binder) {}
    ~BpCInterface() override = default;

    SpAIBinder asBinder() final { return mBinder; }
    bool isRemote() final { return AIBinder_isRemote(mBinder.get()); }
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override {
        return AIBinder_dump(mBinder.get(), fd, args, numArgs);
    }

protected:
    // The held binder, without taking another reference.
    AIBinder* remoteBinder() const { return mBinder.get(); }

private:
    SpAIBinder mBinder;
};

// The stub base: the local object's binder is made on first use and kept only weakly, so the
// object has at most one live binder and the binder (through its user data) keeps the object.
template <typename INTERFACE>
class BnCInterface : public INTERFACE {
public:
    BnCInterface() = default;
    ~BnCInterface() override = default;

    SpAIBinder asBinder() final {
        std::lock_guard<std::mutex> lock(mBinderMutex);
        SpAIBinder binder;
        if (mWeakBinder.get() != nullptr) binder = mWeakBinder.promote();
        if (binder.get() == nullptr) {
            binder = createBinder();
            mWeakBinder.set(AIBinder_Weak_new(binder.get()));
        }
        return binder;
    }
    bool isRemote() final { return false; }

protected:
    // A new binder of the interface's class for this object.
    virtual SpAIBinder createBinder() = 0;

private:
    std::mutex mBinderMutex;
    ScopedAIBinder_Weak mWeakBinder;
};

}  // namespace ndk
