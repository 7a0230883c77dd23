// The hardware parcel over a transport message.

#include <cutils/native_handle.h>
#include <hwbinder/Binder.h>
#include <hwbinder/Parcel.h>
#include <platform/ipc/padded_reads.h>

#include <cstring>

namespace android::hardware {

using platform::ipc::Buffer;

namespace {
// Every scalar takes a multiple of 4 bytes in the stream.
using platform::ipc::pad4;
// A pointer slot is 8 bytes wide.
constexpr size_t kSlot = 8;
// Serialises values into a message made of four separate streams: plain bytes, buffers, file
// descriptors and binders. Writers append to a stream and readers take from it through a cursor of
// its own, so values have to be read in the order they were written. Structured data travels as
// buffers: a parent image first, then children that name the parent's index and the offset of the
// pointer they fill. Reading checks that link and then rewrites the pointer, so the result refers
// to memory held by the parcel. The header size here doubles as the expected version of a native
// handle.
constexpr size_t kHandleHeader = sizeof(native_handle_t);

// Each count checked on its own first, so that their sum cannot overflow.
bool entriesInRange(const native_handle_t& h) {
    // For example, a handle with numFds -1 and numInts 1 fails on the sign, although its sum of 0
    // would look fine.
    return h.numFds >= 0 && h.numInts >= 0 && h.numFds <= NATIVE_HANDLE_MAX_ENTRIES &&
           h.numInts <= NATIVE_HANDLE_MAX_ENTRIES && h.numFds + h.numInts <= NATIVE_HANDLE_MAX_ENTRIES;
}
}  // namespace

template <typename T>
status_t Parcel::writeAligned(T v) {
    // An int8_t written at size 4 grows the data to 8: the value sits in byte 4, and bytes 5 to 7
    // are zero.
    size_t at = mMessage.data.size();
    mMessage.data.resize(at + pad4(sizeof(T)), 0);
    // Copied bytewise because the stream is aligned to 4 only, which is not enough for a direct
    // store of an 8-byte type.
    std::memcpy(mMessage.data.data() + at, &v, sizeof(T));
    return OK;
}

const uint8_t* Parcel::take(size_t n) const {
    return platform::ipc::takePadded(mMessage.data, &mDataPos, n);
}

template <typename T>
status_t Parcel::readAligned(T* v) const {
    return platform::ipc::readPadded(mMessage.data, &mDataPos, v);
}

// The template bodies live in this source file, so each type used elsewhere must be instantiated
// here or its callers fail to link.
#define PARCEL_SCALAR(T) \
    template status_t Parcel::writeAligned<T>(T); \
    template status_t Parcel::readAligned<T>(T*) const;
PARCEL_SCALAR(int8_t)
PARCEL_SCALAR(uint8_t)
PARCEL_SCALAR(int16_t)
PARCEL_SCALAR(uint16_t)
PARCEL_SCALAR(int32_t)
PARCEL_SCALAR(uint32_t)
PARCEL_SCALAR(int64_t)
PARCEL_SCALAR(uint64_t)
PARCEL_SCALAR(float)
PARCEL_SCALAR(double)
#undef PARCEL_SCALAR

status_t Parcel::readBool(bool* v) const {
    return platform::ipc::readWidened(mMessage.data, &mDataPos, v);
}

// Text travels as a uint32 length, the bytes and a NUL, padded to 4.
status_t Parcel::writeCString(const char* s) {
    size_t len = std::strlen(s);
    // Leaves room for the NUL, so that length plus one still fits in 32 bits.
    if (len > UINT32_MAX - 1) return BAD_VALUE;
    writeUint32(static_cast<uint32_t>(len));
    size_t at = mMessage.data.size();
    // The zero fill supplies both the NUL and the padding: "abc" takes 4 bytes after its length,
    // "abcd" takes 8.
    mMessage.data.resize(at + pad4(len + 1), 0);
    std::memcpy(mMessage.data.data() + at, s, len);
    return OK;
}

const char* Parcel::readCString() const {
    uint32_t len;
    if (readUint32(&len) != OK) return nullptr;
    // Widened before adding one; in 32 bits a length of 4294967295 would wrap to 0.
    const uint8_t* p = take(size_t{len} + 1);
    // The NUL has to be exactly at the stated length. Text with an earlier one is refused, since
    // callers using strlen would see a shorter string than was sent. The returned pointer refers
    // to the parcel's data.
    if (!p || p[len] != '\0' || std::memchr(p, '\0', len) != nullptr) return nullptr;
    return reinterpret_cast<const char*>(p);
}

status_t Parcel::writeInterfaceToken(const char* interface) { return writeCString(interface); }

// Consumes the token, so it has to run before the arguments are read. A malformed token counts as
// a mismatch.
bool Parcel::enforceInterface(const char* interface) const {
    const char* token = readCString();
    return token && std::strcmp(token, interface) == 0;
}

// Records the pointer without copying the bytes, so the memory must stay valid while the message
// refers to it. The handle returned is the buffer's index, which later embedded writes name as
// their parent.
status_t Parcel::writeBuffer(const void* buffer, size_t length, size_t* handle) {
    if (!buffer) return BAD_VALUE;
    Buffer b;
    b.data = static_cast<const uint8_t*>(buffer);
    b.size = length;
    *handle = mMessage.buffers.size();
    mMessage.buffers.push_back(std::move(b));
    return OK;
}

status_t Parcel::writeEmbeddedBuffer(const void* buffer, size_t length, size_t* handle,
                                     size_t parent_handle, size_t parent_offset) {
    if (parent_handle >= mMessage.buffers.size()) return BAD_VALUE;
    const Buffer& parent = mMessage.buffers[parent_handle];
    // The first test keeps the subtraction from wrapping. A parent of 16 bytes accepts offsets up
    // to 8, where the last whole slot begins.
    if (parent.size < kSlot || parent_offset > parent.size - kSlot) return BAD_VALUE;
    Buffer b;
    b.data = static_cast<const uint8_t*>(buffer);
    // Null data is always recorded with size 0, whatever length was passed; readChild relies on
    // this for empty vectors.
    b.size = buffer ? length : 0;
    b.has_parent = true;
    b.parent = static_cast<uint32_t>(parent_handle);
    b.parent_offset = parent_offset;
    *handle = mMessage.buffers.size();
    mMessage.buffers.push_back(std::move(b));
    return OK;
}

status_t Parcel::readBufferAt(size_t* handle, const Buffer** out) const {
    // Buffers are handed out strictly in order, and one is used up even if the caller then rejects
    // it.
    if (mNextBuffer >= mMessage.buffers.size()) return NOT_ENOUGH_DATA;
    *handle = mNextBuffer++;
    *out = &mMessage.buffers[*handle];
    return OK;
}

status_t Parcel::readBuffer(size_t length, size_t* handle, const void** buffer) const {
    const Buffer* b;
    status_t err = readBufferAt(handle, &b);
    if (err != OK) return err;
    // A top-level buffer must have no parent, must have data and must match the expected size
    // exactly, because callers cast it straight to a structure.
    if (b->has_parent || !b->data || b->size != length) return BAD_VALUE;
    *buffer = b->data;
    return OK;
}

// Points the parent's slot at the received child: the image then refers to parcel memory.
status_t Parcel::patchParent(size_t handle, size_t parent_handle, size_t parent_offset) const {
    const Buffer& b = mMessage.buffers[handle];
    // The sender's link must agree with where the reader expects the child, and the parent must
    // come earlier in the list.
    if (!b.has_parent || b.parent != parent_handle || b.parent_offset != parent_offset ||
        parent_handle >= handle)
        return BAD_VALUE;
    const Buffer& parent = mMessage.buffers[parent_handle];
    if (!parent.mutable_data() || parent.size < kSlot || parent_offset > parent.size - kSlot)
        return BAD_VALUE;
    // The slot is 8 bytes even where pointers have 4; starting from zero keeps the unused bytes
    // defined.
    uint64_t slot = 0;
    const uint8_t* p = b.data;
    std::memcpy(&slot, &p, sizeof(p));
    std::memcpy(parent.mutable_data() + parent_offset, &slot, kSlot);
    return OK;
}

status_t Parcel::readEmbeddedBuffer(size_t length, size_t* handle, size_t parent_handle,
                                    size_t parent_offset, const void** buffer) const {
    return readChild(length, handle, parent_handle, parent_offset, buffer, false);
}

status_t Parcel::readNullableEmbeddedBuffer(size_t length, size_t* handle, size_t parent_handle,
                                            size_t parent_offset, const void** buffer) const {
    return readChild(length, handle, parent_handle, parent_offset, buffer, true);
}

// Shared by both embedded reads; nullable only selects the error for missing data. Null with
// length 0 passes in either case, and a non-zero length without data fails in either case.
status_t Parcel::readChild(size_t length, size_t* handle, size_t parent_handle,
                           size_t parent_offset, const void** buffer, bool nullable) const {
    const Buffer* b;
    status_t err = readBufferAt(handle, &b);
    if (err != OK) return err;
    // A null buffer stands only for no data at all, and only where null is allowed.
    if (!b->data && length != 0) return nullable ? BAD_VALUE : UNEXPECTED_NULL;
    if (b->size != length) return BAD_VALUE;
    err = patchParent(*handle, parent_handle, parent_offset);
    if (err != OK) return err;
    *buffer = b->data;
    return OK;
}

status_t Parcel::writeNativeHandle(const native_handle_t* handle, bool embedded,
                                   size_t parent_handle, size_t parent_offset) {
    size_t size = 0;
    if (handle) {
        if (handle->version != static_cast<int>(kHandleHeader) || !entriesInRange(*handle))
            return BAD_VALUE;
        // A handle with 1 descriptor and 2 integers takes 12 + 4 * 3 = 24 bytes.
        size = kHandleHeader + sizeof(int) * static_cast<size_t>(handle->numFds + handle->numInts);
    }
    size_t child;
    status_t err = embedded ? writeEmbeddedBuffer(handle, size, &child, parent_handle, parent_offset)
                            : writeBuffer(handle, size, &child);
    // An embedded null handle ends here with its null buffer recorded and no descriptors added.
    // Descriptors follow only once the buffer was accepted, in the order readNativeHandle takes
    // them.
    if (err != OK || !handle) return err;
    for (int i = 0; i < handle->numFds; ++i) mMessage.fds.emplace_back(handle->data[i], false);
    return OK;
}

status_t Parcel::readNativeHandle(bool embedded, size_t parent_handle, size_t parent_offset,
                                  const native_handle_t** out) const {
    size_t handle;
    const Buffer* b;
    status_t err = readBufferAt(&handle, &b);
    if (err != OK) return err;
    if (embedded) {
        err = patchParent(handle, parent_handle, parent_offset);
        if (err != OK) return err;
    } else if (b->has_parent) {
        return BAD_VALUE;
    }
    if (!b->data) {
        *out = nullptr;
        return b->size == 0 ? OK : BAD_VALUE;
    }
    native_handle_t header;
    if (b->size < kHandleHeader || !b->mutable_data()) return BAD_VALUE;
    std::memcpy(&header, b->data, kHandleHeader);
    // The size must match the counts exactly, and the descriptors claimed must still be available:
    // with 3 received and 1 already taken, at most 2 are left.
    if (header.version != static_cast<int>(kHandleHeader) || !entriesInRange(header) ||
        b->size != kHandleHeader + sizeof(int) * static_cast<size_t>(header.numFds + header.numInts) ||
        static_cast<size_t>(header.numFds) > mMessage.fds.size() - mNextFd)
        return BAD_VALUE;
    // The numbers the sender wrote mean nothing here: put in the descriptors that arrived.
    auto* h = reinterpret_cast<native_handle_t*>(b->mutable_data());
    // The loop is bounded by the checked copy of the header. The finished handle stays in parcel
    // memory, so the receiver must not delete it.
    for (int i = 0; i < header.numFds; ++i) {
        int fd = mMessage.fds[mNextFd++].get();
        if (fd < 0) return BAD_VALUE;
        std::memcpy(reinterpret_cast<uint8_t*>(h) + kHandleHeader + sizeof(int) * i, &fd, sizeof(int));
    }
    *out = h;
    return OK;
}

status_t Parcel::writeNativeHandleNoDup(const native_handle_t* handle) {
    // Null is handled here because writeBuffer refuses a null pointer, while the nullable read
    // accepts this form.
    if (!handle) {
        // A null top-level handle: a null buffer without parent.
        Buffer b;
        mMessage.buffers.push_back(std::move(b));
        return OK;
    }
    return writeNativeHandle(handle, false, 0, 0);
}

status_t Parcel::writeEmbeddedNativeHandle(const native_handle_t* handle, size_t parent_handle,
                                           size_t parent_offset) {
    return writeNativeHandle(handle, true, parent_handle, parent_offset);
}

status_t Parcel::readNullableNativeHandleNoDup(const native_handle_t** handle) const {
    return readNativeHandle(false, 0, 0, handle);
}

status_t Parcel::readNullableEmbeddedNativeHandle(size_t parent_handle, size_t parent_offset,
                                                  const native_handle_t** handle) const {
    return readNativeHandle(true, parent_handle, parent_offset, handle);
}

status_t Parcel::writeStrongBinder(const sp<IBinder>& binder) {
    platform::ipc::BinderRef ref;
    if (binder) {
        if (BHwBinder* local = binder->localBinder()) ref.node = local;
        else if (BpHwBinder* remote = binder->remoteBinder()) ref.remote = remote->remote();
        else return BAD_TYPE;
    }
    // A null binder still adds an empty reference, which keeps later binders in step with the
    // reader's cursor.
    mMessage.binders.push_back(std::move(ref));
    return OK;
}

status_t Parcel::readNullableStrongBinder(sp<IBinder>* binder) const {
    if (mNextBinder >= mMessage.binders.size()) return NOT_ENOUGH_DATA;
    const platform::ipc::BinderRef& ref = mMessage.binders[mNextBinder++];
    // Cleared first, so an empty reference or a failure never leaves the caller's earlier object
    // in place.
    binder->clear();
    if (ref.node) {
        auto* local = dynamic_cast<BHwBinder*>(ref.node.get());
        if (!local) return BAD_TYPE;
        *binder = local;
    } else if (ref.remote) {
        *binder = BpHwBinder::forRemote(ref.remote);
    }
    return OK;
}

status_t Parcel::readStrongBinder(sp<IBinder>* binder) const {
    status_t err = readNullableStrongBinder(binder);
    // An absent binder becomes an error here, while other errors pass through unchanged.
    return err == OK && *binder == nullptr ? UNEXPECTED_NULL : err;
}

void Parcel::freeData() {
    mMessage.clear();
    // The cursors index the streams just emptied, so all of them go back to the start together.
    // Pointers obtained from earlier reads must no longer be used.
    mDataPos = mNextBuffer = mNextFd = mNextBinder = 0;
}

}  // namespace android::hardware
