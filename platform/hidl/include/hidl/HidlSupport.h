// HIDL value types. Each has a fixed memory image that travels in a hardware parcel as is, with
// its out-of-line data (text, elements, handles) as child buffers: hidl_string and hidl_vec are
// 16 bytes (an 8-byte pointer slot, a uint32 length, an owns-buffer flag), hidl_handle 16,
// hidl_memory 40.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include <cutils/native_handle.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>

namespace android {

namespace hidl::base::V1_0 {
struct IBase;
}

namespace hardware {

namespace details {

// A pointer in an 8-byte slot, so that images are the same size on every architecture.
template <typename T>
union hidl_pointer {
    hidl_pointer() : _pad(0) {}
    hidl_pointer(T* p) : _pad(0) { mPointer = p; }
    hidl_pointer& operator=(T* p) {
        _pad = 0;
        mPointer = p;
        return *this;
    }
    operator T*() const { return mPointer; }
    T* get() const { return mPointer; }
    T* operator->() const { return mPointer; }
    T& operator[](size_t i) const { return mPointer[i]; }

private:
    T* mPointer;
    uint64_t _pad;
};

// Ends the process with a fatal log line under the runtime's tag.
[[noreturn]] void logAlwaysFatal(const char* message);

}  // namespace details

class hidl_string {
public:
    hidl_string();
    ~hidl_string();
    hidl_string(const hidl_string&);
    hidl_string(hidl_string&&) noexcept;
    hidl_string(const char*);
    hidl_string(const char*, size_t length);
    hidl_string(const std::string&);
    hidl_string& operator=(const hidl_string&);
    hidl_string& operator=(hidl_string&&) noexcept;
    hidl_string& operator=(const char*);
    hidl_string& operator=(const std::string&);

    const char* c_str() const { return mBuffer; }
    size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }
    operator std::string() const { return std::string(c_str(), mSize); }
    std::string_view view() const { return std::string_view(c_str(), mSize); }
    void clear();
    // Refers to `data` (length bytes and a NUL) without owning it.
    void setToExternal(const char* data, size_t length);

    // Offset of the pointer slot inside the image.
    static constexpr size_t kOffsetOfBuffer = 0;

private:
    void copyFrom(const char* data, size_t size);
    void moveFrom(hidl_string&&);
    details::hidl_pointer<const char> mBuffer;
    uint32_t mSize;
    bool mOwnsBuffer;
};
static_assert(sizeof(hidl_string) == 16 && alignof(hidl_string) == 8);

bool operator==(const hidl_string&, const hidl_string&);
bool operator==(const hidl_string&, const char*);
bool operator==(const hidl_string&, const std::string&);
inline bool operator<(const hidl_string& a, const hidl_string& b) { return a.view() < b.view(); }

template <typename T>
class hidl_vec {
public:
    using value_type = T;
    hidl_vec() : mBuffer(nullptr), mSize(0), mOwnsBuffer(true) {}
    explicit hidl_vec(size_t size) : hidl_vec() { resize(size); }
    hidl_vec(const hidl_vec& o) : hidl_vec() { *this = o; }
    hidl_vec(hidl_vec&& o) noexcept : mBuffer(o.mBuffer.get()), mSize(o.mSize), mOwnsBuffer(o.mOwnsBuffer) {
        o.mOwnsBuffer = false;
    }
    hidl_vec(std::initializer_list<T> list) : hidl_vec() { assign(list.begin(), list.size()); }
    hidl_vec(const std::vector<T>& v) : hidl_vec() { assign(v.data(), v.size()); }
    template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
    hidl_vec(It first, It last) : hidl_vec() {
        std::vector<T> v(first, last);
        assign(v.data(), v.size());
    }
    ~hidl_vec() { release(); }

    hidl_vec& operator=(const hidl_vec& o) {
        if (this != &o) assign(o.data(), o.size());
        return *this;
    }
    hidl_vec& operator=(hidl_vec&& o) noexcept {
        if (this != &o) {
            release();
            mBuffer = o.mBuffer.get();
            mSize = o.mSize;
            mOwnsBuffer = o.mOwnsBuffer;
            o.mOwnsBuffer = false;
        }
        return *this;
    }
    hidl_vec& operator=(std::initializer_list<T> list) {
        assign(list.begin(), list.size());
        return *this;
    }
    hidl_vec& operator=(const std::vector<T>& v) {
        assign(v.data(), v.size());
        return *this;
    }
    operator std::vector<T>() const { return std::vector<T>(begin(), end()); }

    // Refers to `data` without copying; frees it later only when `shouldOwn`.
    void setToExternal(T* data, size_t size, bool shouldOwn = false) {
        release();
        mBuffer = data;
        mSize = static_cast<uint32_t>(size);
        mOwnsBuffer = shouldOwn;
    }
    T* data() { return mBuffer; }
    const T* data() const { return mBuffer; }
    size_t size() const { return mSize; }
    T& operator[](size_t i) { return mBuffer[i]; }
    const T& operator[](size_t i) const { return mBuffer[i]; }
    T* begin() { return mBuffer; }
    T* end() { return mBuffer.get() + mSize; }
    const T* begin() const { return mBuffer; }
    const T* end() const { return mBuffer.get() + mSize; }

    void resize(size_t size) {
        T* fresh = size ? new T[size]() : nullptr;
        for (size_t i = 0; i < size && i < mSize; ++i) fresh[i] = std::move(mBuffer[i]);
        release();
        mBuffer = fresh;
        mSize = static_cast<uint32_t>(size);
        mOwnsBuffer = true;
    }

    static constexpr size_t kOffsetOfBuffer = 0;

private:
    void assign(const T* data, size_t size) {
        T* fresh = size ? new T[size]() : nullptr;
        for (size_t i = 0; i < size; ++i) fresh[i] = data[i];
        release();
        mBuffer = fresh;
        mSize = static_cast<uint32_t>(size);
        mOwnsBuffer = true;
    }
    void release() {
        if (mOwnsBuffer) delete[] mBuffer.get();
        mBuffer = nullptr;
        mSize = 0;
        mOwnsBuffer = true;
    }
    details::hidl_pointer<T> mBuffer;
    uint32_t mSize;
    bool mOwnsBuffer;
};

template <typename T>
bool operator==(const hidl_vec<T>& a, const hidl_vec<T>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}
template <typename T>
bool operator!=(const hidl_vec<T>& a, const hidl_vec<T>& b) {
    return !(a == b);
}

// A fixed-size array field (one or more dimensions), laid out as the plain C array.
template <typename T, size_t SIZE1, size_t... SIZES>
struct hidl_array {
    using element_type = hidl_array<T, SIZES...>;
    element_type& operator[](size_t i) { return mBuffer[i]; }
    const element_type& operator[](size_t i) const { return mBuffer[i]; }
    static constexpr size_t size() { return SIZE1; }
    bool operator==(const hidl_array& o) const {
        for (size_t i = 0; i < SIZE1; ++i)
            if (!(mBuffer[i] == o.mBuffer[i])) return false;
        return true;
    }
    element_type mBuffer[SIZE1];
};
template <typename T, size_t SIZE1>
struct hidl_array<T, SIZE1> {
    T& operator[](size_t i) { return mBuffer[i]; }
    const T& operator[](size_t i) const { return mBuffer[i]; }
    T* data() { return mBuffer; }
    const T* data() const { return mBuffer; }
    static constexpr size_t size() { return SIZE1; }
    bool operator==(const hidl_array& o) const {
        for (size_t i = 0; i < SIZE1; ++i)
            if (!(mBuffer[i] == o.mBuffer[i])) return false;
        return true;
    }
    T mBuffer[SIZE1];
};

// A native handle field: the handle and whether this value owns (closes and frees) it.
class hidl_handle {
public:
    hidl_handle() : mHandle(nullptr), mOwnsHandle(false) {}
    hidl_handle(const native_handle_t* handle) : mHandle(handle), mOwnsHandle(false) {}
    hidl_handle(const hidl_handle& o);
    hidl_handle(hidl_handle&& o) noexcept;
    ~hidl_handle();
    hidl_handle& operator=(const hidl_handle& o);
    hidl_handle& operator=(hidl_handle&& o) noexcept;
    hidl_handle& operator=(const native_handle_t* handle);
    void setTo(native_handle_t* handle, bool shouldOwn = false);
    const native_handle_t* getNativeHandle() const { return mHandle; }
    operator const native_handle_t*() const { return mHandle; }
    const native_handle_t* operator->() const { return mHandle; }

private:
    void freeHandle();
    details::hidl_pointer<const native_handle_t> mHandle;
    bool mOwnsHandle;
};
static_assert(sizeof(hidl_handle) == 16);

// Shared memory: a handle holding its descriptor, its size and the kind's name ("ashmem").
class hidl_memory {
public:
    hidl_memory() : mSize(0) {}
    // Copies (duplicates) the handle.
    hidl_memory(const hidl_string& name, const hidl_handle& handle, size_t size)
        : mHandle(handle), mSize(size), mName(name) {}
    // Takes ownership of the handle.
    hidl_memory(const hidl_string& name, hidl_handle&& handle, size_t size)
        : mHandle(std::move(handle)), mSize(size), mName(name) {}
    const native_handle_t* handle() const { return mHandle; }
    const hidl_string& name() const { return mName; }
    uint64_t size() const { return mSize; }
    bool valid() const { return handle() != nullptr; }

    static constexpr size_t kOffsetOfHandle = 0;
    static constexpr size_t kOffsetOfName = 24;

private:
    hidl_handle mHandle;
    uint64_t mSize;
    hidl_string mName;
};
static_assert(sizeof(hidl_memory) == 40);

// Told when a remote service's process has died.
class hidl_death_recipient : public virtual RefBase {
public:
    virtual void serviceDied(uint64_t cookie, const wp<hidl::base::V1_0::IBase>& who) = 0;
};

// The runtime's report that system properties changed.
void report_sysprop_change();

}  // namespace hardware
}  // namespace android
