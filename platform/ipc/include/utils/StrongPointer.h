// The strong pointer of the intrusive reference counting (see RefBase.h).
#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace android {

// Holds an object by a count kept inside the object itself, so separate pointers made from the
// same raw pointer share one count. Copies add a reference, moves hand one over untouched, and
// clearing or destruction gives it back, which deletes the object when it was the last. Null is
// held without counting.
template <typename T>
class wp;

template <typename T>
class sp {
public:
    sp() = default;
    sp(std::nullptr_t) {}
    sp(T* other) : m_ptr(other) {
        if (m_ptr) m_ptr->incStrong(this);
    }
    sp(const sp& other) : sp(other.m_ptr) {}
    sp(sp&& other) noexcept : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    sp(const sp<U>& other) : sp(static_cast<T*>(other.get())) {}
    // Takes over the source's reference: the count stays as it was, and the emptied source
    // releases nothing.
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    sp(sp<U>&& other) noexcept : m_ptr(other.m_ptr) {
        other.m_ptr = nullptr;
    }
    ~sp() { clear(); }

    template <typename... Args>
    static sp<T> make(Args&&... args) {
        return sp<T>(new T(std::forward<Args>(args)...));
    }

    // Counting up before down keeps self-assignment alive: a sole reference goes 1, 2, 1, where
    // the reverse order would reach 0 and delete the object.
    sp& operator=(const sp& other) {
        T* old = m_ptr;
        m_ptr = other.m_ptr;
        if (m_ptr) m_ptr->incStrong(this);
        if (old) old->decStrong(this);
        return *this;
    }
    sp& operator=(sp&& other) noexcept {
        if (this != &other) {
            T* old = m_ptr;
            m_ptr = other.m_ptr;
            other.m_ptr = nullptr;
            if (old) old->decStrong(this);
        }
        return *this;
    }
    sp& operator=(T* other) { return *this = sp(other); }
    sp& operator=(std::nullptr_t) {
        clear();
        return *this;
    }

    // Emptied before the release, since that may run a destructor that reaches this pointer again.
    void clear() {
        T* old = m_ptr;
        m_ptr = nullptr;
        if (old) old->decStrong(this);
    }

    T* get() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

    template <typename U>
    bool operator==(const sp<U>& o) const { return m_ptr == o.get(); }
    template <typename U>
    bool operator==(const U* o) const { return m_ptr == o; }
    bool operator==(std::nullptr_t) const { return m_ptr == nullptr; }
    template <typename U>
    bool operator<(const sp<U>& o) const { return m_ptr < o.get(); }

private:
    template <typename U>
    friend class sp;
    // Promotion stores a pointer whose reference is already taken; the raw-pointer constructor
    // would count it twice.
    template <typename U>
    friend class wp;
    T* m_ptr = nullptr;
};

}  // namespace android

template <typename T>
struct std::hash<android::sp<T>> {
    // Hashes the address, in keeping with equality, which compares addresses too.
    size_t operator()(const android::sp<T>& p) const { return std::hash<T*>()(p.get()); }
};
