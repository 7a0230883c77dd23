// Intrusive reference counting: objects derive from RefBase and are held by sp (strong) and
// wp (weak) pointers. An object lives while it has strong references; a weak reference can be
// promoted to a strong one only while the object still lives.
#pragma once

#include <cstdint>
#include <utility>

#include <utils/StrongPointer.h>

namespace android {

class RefBase {
public:
    void incStrong(const void* id) const;
    void decStrong(const void* id) const;
    int32_t getStrongCount() const;

    class weakref_type {
    public:
        RefBase* refBase() const;
        void incWeak(const void* id);
        void decWeak(const void* id);
        // Takes a strong reference when the object still lives; false once it is gone.
        bool attemptIncStrong(const void* id);
    };
    weakref_type* createWeak(const void* id) const;
    weakref_type* getWeakRefs() const;

protected:
    RefBase();
    virtual ~RefBase();
    virtual void onFirstRef();
    virtual void onLastStrongRef(const void* id);

private:
    friend class weakref_type;
    class weakref_impl;
    RefBase(const RefBase&) = delete;
    RefBase& operator=(const RefBase&) = delete;
    weakref_impl* const mRefs;
};

// A weak pointer: does not keep the object alive, but knows whether it still is.
template <typename T>
class wp {
public:
    wp() = default;
    wp(T* other) : m_ptr(other), m_refs(other ? other->createWeak(this) : nullptr) {}
    wp(const sp<T>& other) : wp(other.get()) {}
    template <typename U>
    wp(const sp<U>& other) : wp(static_cast<T*>(other.get())) {}
    wp(const wp& other) : m_ptr(other.m_ptr), m_refs(other.m_refs) {
        if (m_refs) m_refs->incWeak(this);
    }
    template <typename U>
    wp(const wp<U>& other) : m_ptr(other.m_ptr), m_refs(other.m_refs) {
        if (m_refs) m_refs->incWeak(this);
    }
    wp(wp&& other) noexcept : m_ptr(other.m_ptr), m_refs(other.m_refs) {
        other.m_ptr = nullptr;
        other.m_refs = nullptr;
    }
    ~wp() { clear(); }
    wp& operator=(wp other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        std::swap(m_refs, other.m_refs);
        return *this;
    }
    void clear() {
        if (m_refs) m_refs->decWeak(this);
        m_refs = nullptr;
        m_ptr = nullptr;
    }
    sp<T> promote() const {
        sp<T> result;
        if (m_ptr && m_refs->attemptIncStrong(&result)) result.m_ptr = m_ptr;
        return result;
    }
    T* unsafe_get() const { return m_ptr; }
    bool operator==(const wp& o) const { return m_ptr == o.m_ptr; }
    bool operator==(const T* o) const { return m_ptr == o; }
    bool operator==(std::nullptr_t) const { return m_ptr == nullptr; }

private:
    template <typename U>
    friend class wp;
    T* m_ptr = nullptr;
    RefBase::weakref_type* m_refs = nullptr;
};

}  // namespace android
