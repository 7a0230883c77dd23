// hidl_string and hidl_handle ownership, and the runtime's fatal log.

#define LOG_TAG "HidlSupport"

#include <hidl/HidlSupport.h>
#include <log/log.h>

#include <cstdlib>

namespace android::hardware {

namespace {
// Implements owning and borrowing for the string and handle values that HIDL calls carry. Each
// object pairs a pointer with an ownership flag, and only a set flag lets cleanup free what the
// pointer refers to. Constructors first delegate to the empty state, so the shared assignment and
// copy helpers can release the old content without reading unset fields. An empty string points at
// this static text instead of null.
const char* const kEmpty = "";
}

namespace details {
// The message is passed as an argument of "%s", so percent signs in it are printed and not read as
// conversions. The call aborts the process, and the code after the calls in this file relies on
// that.
void logAlwaysFatal(const char* message) {
    __android_log_assert(nullptr, "HidlSupport", "%s", message);
}
}  // namespace details

void report_sysprop_change() {}

hidl_string::hidl_string() : mBuffer(kEmpty), mSize(0), mOwnsBuffer(false) {}
hidl_string::~hidl_string() { clear(); }
hidl_string::hidl_string(const hidl_string& o) : hidl_string() { copyFrom(o.c_str(), o.size()); }
hidl_string::hidl_string(hidl_string&& o) noexcept : hidl_string() { moveFrom(std::move(o)); }
hidl_string::hidl_string(const char* s) : hidl_string() {
    if (s) copyFrom(s, std::strlen(s));
}
hidl_string::hidl_string(const char* s, size_t length) : hidl_string() { copyFrom(s, length); }
hidl_string::hidl_string(const std::string& s) : hidl_string() { copyFrom(s.data(), s.size()); }

hidl_string& hidl_string::operator=(const hidl_string& o) {
    if (this != &o) copyFrom(o.c_str(), o.size());
    return *this;
}
hidl_string& hidl_string::operator=(hidl_string&& o) noexcept {
    if (this != &o) moveFrom(std::move(o));
    return *this;
}
hidl_string& hidl_string::operator=(const char* s) {
    if (!s) clear();
    else copyFrom(s, std::strlen(s));
    return *this;
}
hidl_string& hidl_string::operator=(const std::string& s) {
    copyFrom(s.data(), s.size());
    return *this;
}

void hidl_string::copyFrom(const char* data, size_t size) {
    // The size field has 32 bits: 4294967295 is still accepted, one more is fatal.
    if (size > UINT32_MAX) details::logAlwaysFatal("string size can't exceed 2^32 bytes");
    char* fresh = new char[size + 1];
    if (size) std::memcpy(fresh, data, size);
    fresh[size] = '\0';
    // The old buffer goes only after the new one is filled, so data may point into this string's
    // own text.
    clear();
    mBuffer = fresh;
    mSize = static_cast<uint32_t>(size);
    mOwnsBuffer = true;
}

void hidl_string::moveFrom(hidl_string&& o) {
    clear();
    mBuffer = o.mBuffer.get();
    mSize = o.mSize;
    mOwnsBuffer = o.mOwnsBuffer;
    // Ownership is dropped before clear(), which would otherwise delete the buffer that has just
    // been taken over. The source ends up as an empty string.
    o.mOwnsBuffer = false;
    o.clear();
}

void hidl_string::clear() {
    if (mOwnsBuffer) delete[] mBuffer.get();
    mBuffer = kEmpty;
    mSize = 0;
    mOwnsBuffer = false;
}

// Borrows the text without copying it: the caller keeps data alive while this string refers to it.
// A later copy of this string gets a buffer of its own through copyFrom.
void hidl_string::setToExternal(const char* data, size_t length) {
    if (length > UINT32_MAX) details::logAlwaysFatal("string size can't exceed 2^32 bytes");
    clear();
    mBuffer = data;
    mSize = static_cast<uint32_t>(length);
    mOwnsBuffer = false;
}

bool operator==(const hidl_string& a, const hidl_string& b) { return a.view() == b.view(); }
// A null pointer equals no string, not even an empty one. The C string ends at its first NUL, so a
// 3-byte value with a NUL in the middle differs from it.
bool operator==(const hidl_string& a, const char* b) { return b && a.view() == std::string_view(b); }
bool operator==(const hidl_string& a, const std::string& b) { return a.view() == b; }

hidl_handle::hidl_handle(const hidl_handle& o) : hidl_handle() { *this = o; }
hidl_handle::hidl_handle(hidl_handle&& o) noexcept : hidl_handle() { *this = std::move(o); }
hidl_handle::~hidl_handle() { freeHandle(); }

hidl_handle& hidl_handle::operator=(const hidl_handle& o) {
    if (this == &o) return *this;
    freeHandle();
    if (o.mHandle.get()) {
        // A copy owns descriptors of its own, so either side may close its handle.
        mHandle = native_handle_clone(o.mHandle);
        if (!mHandle.get()) details::logAlwaysFatal("Failed to clone native_handle in hidl_handle");
        mOwnsHandle = true;
    }
    return *this;
}

hidl_handle& hidl_handle::operator=(hidl_handle&& o) noexcept {
    if (this == &o) return *this;
    freeHandle();
    mHandle = o.mHandle.get();
    mOwnsHandle = o.mOwnsHandle;
    o.mHandle = nullptr;
    o.mOwnsHandle = false;
    return *this;
}

hidl_handle& hidl_handle::operator=(const native_handle_t* handle) {
    freeHandle();
    mHandle = handle;
    mOwnsHandle = false;
    return *this;
}

// The old handle is released first, so the argument must not be a handle this object already owns.
// With shouldOwn false the caller stays responsible for closing it.
void hidl_handle::setTo(native_handle_t* handle, bool shouldOwn) {
    freeHandle();
    mHandle = handle;
    mOwnsHandle = shouldOwn;
}

void hidl_handle::freeHandle() {
    if (mOwnsHandle && mHandle.get()) {
        auto* h = const_cast<native_handle_t*>(mHandle.get());
        // Closing comes first because it reads the descriptors out of the structure that the next
        // call frees.
        native_handle_close(h);
        native_handle_delete(h);
    }
    mHandle = nullptr;
    mOwnsHandle = false;
}

}  // namespace android::hardware
