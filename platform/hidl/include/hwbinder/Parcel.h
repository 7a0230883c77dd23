// The hardware parcel: scalars in a byte stream, and scatter-gather buffers in which a child
// buffer names its parent and the offset of the pointer slot that refers to it. Received
// buffers are copies owned by the parcel; reading a child patches the parent's slot to point
// at the received child, so a read image can be used in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <platform/ipc/message.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>

struct native_handle;
typedef struct native_handle native_handle_t;

namespace android::hardware {

class IBinder;

class Parcel {
public:
    Parcel() = default;
    explicit Parcel(platform::ipc::Message&& received) : mMessage(std::move(received)) {}
    Parcel(const Parcel&) = delete;
    Parcel& operator=(const Parcel&) = delete;

    status_t writeInterfaceToken(const char* interface);
    bool enforceInterface(const char* interface) const;

    status_t writeInt8(int8_t v) { return writeAligned(v); }
    status_t writeUint8(uint8_t v) { return writeAligned(v); }
    status_t writeInt16(int16_t v) { return writeAligned(v); }
    status_t writeUint16(uint16_t v) { return writeAligned(v); }
    status_t writeInt32(int32_t v) { return writeAligned(v); }
    status_t writeUint32(uint32_t v) { return writeAligned(v); }
    status_t writeInt64(int64_t v) { return writeAligned(v); }
    status_t writeUint64(uint64_t v) { return writeAligned(v); }
    status_t writeFloat(float v) { return writeAligned(v); }
    status_t writeDouble(double v) { return writeAligned(v); }
    status_t writeBool(bool v) { return writeAligned<int32_t>(v ? 1 : 0); }
    status_t writeCString(const char* s);

    status_t readInt8(int8_t* v) const { return readAligned(v); }
    status_t readUint8(uint8_t* v) const { return readAligned(v); }
    status_t readInt16(int16_t* v) const { return readAligned(v); }
    status_t readUint16(uint16_t* v) const { return readAligned(v); }
    status_t readInt32(int32_t* v) const { return readAligned(v); }
    status_t readUint32(uint32_t* v) const { return readAligned(v); }
    status_t readInt64(int64_t* v) const { return readAligned(v); }
    status_t readUint64(uint64_t* v) const { return readAligned(v); }
    status_t readFloat(float* v) const { return readAligned(v); }
    status_t readDouble(double* v) const { return readAligned(v); }
    status_t readBool(bool* v) const;
    // Null when no NUL-terminated text remains.
    const char* readCString() const;

    // A top-level buffer; `handle` names it as a parent of later buffers.
    status_t writeBuffer(const void* buffer, size_t length, size_t* handle);
    // A child buffer of `parent_handle` whose pointer slot lies at `parent_offset` there.
    // A null buffer travels as null.
    status_t writeEmbeddedBuffer(const void* buffer, size_t length, size_t* handle,
                                 size_t parent_handle, size_t parent_offset);
    status_t readBuffer(size_t length, size_t* handle, const void** buffer) const;
    status_t readEmbeddedBuffer(size_t length, size_t* handle, size_t parent_handle,
                                size_t parent_offset, const void** buffer) const;
    // As readEmbeddedBuffer, but a null buffer is accepted (as null) when `length` is 0.
    status_t readNullableEmbeddedBuffer(size_t length, size_t* handle, size_t parent_handle,
                                        size_t parent_offset, const void** buffer) const;

    // Native handles: the handle record as a buffer, its descriptors beside it.
    status_t writeNativeHandleNoDup(const native_handle_t* handle);
    status_t writeEmbeddedNativeHandle(const native_handle_t* handle, size_t parent_handle,
                                       size_t parent_offset);
    status_t readNullableNativeHandleNoDup(const native_handle_t** handle) const;
    status_t readNullableEmbeddedNativeHandle(size_t parent_handle, size_t parent_offset,
                                              const native_handle_t** handle) const;

    status_t writeStrongBinder(const sp<IBinder>& binder);
    status_t readNullableStrongBinder(sp<IBinder>* binder) const;
    status_t readStrongBinder(sp<IBinder>* binder) const;

    size_t dataSize() const { return mMessage.data.size(); }
    size_t bufferCount() const { return mMessage.buffers.size(); }
    platform::ipc::Message& message() { return mMessage; }
    const platform::ipc::Message& message() const { return mMessage; }
    void freeData();

private:
    template <typename T>
    status_t writeAligned(T v);
    template <typename T>
    status_t readAligned(T* v) const;
    const uint8_t* take(size_t n) const;
    status_t readBufferAt(size_t* handle, const platform::ipc::Buffer** out) const;
    status_t readChild(size_t length, size_t* handle, size_t parent_handle, size_t parent_offset,
                       const void** buffer, bool nullable) const;
    status_t patchParent(size_t handle, size_t parent_handle, size_t parent_offset) const;
    status_t writeNativeHandle(const native_handle_t* handle, bool embedded, size_t parent_handle,
                               size_t parent_offset);
    status_t readNativeHandle(bool embedded, size_t parent_handle, size_t parent_offset,
                              const native_handle_t** handle) const;

    platform::ipc::Message mMessage;
    mutable size_t mDataPos = 0;
    mutable size_t mNextBuffer = 0;
    mutable size_t mNextFd = 0;
    mutable size_t mNextBinder = 0;
};

}  // namespace android::hardware
