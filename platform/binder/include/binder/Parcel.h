// The native binder parcel: values in 4-byte units in a byte stream, binders and file
// descriptors in the message's object tables. The stream names a table entry by kind and index,
// so moving the data position keeps values and objects in step. Every read is bounds-checked
// and fails without consuming anything; see platform/binder/README.md for the byte layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <platform/ipc/message.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String16.h>

namespace android {

class IBinder;
class Parcelable;
namespace binder {
class Status;
}

class Parcel {
public:
    Parcel() = default;
    explicit Parcel(platform::ipc::Message&& received) : mMessage(std::move(received)) {}
    Parcel(const Parcel&) = delete;
    Parcel& operator=(const Parcel&) = delete;

    const uint8_t* data() const { return mMessage.data.data(); }
    size_t dataSize() const { return mMessage.data.size(); }
    size_t dataAvail() const;
    size_t dataPosition() const { return mDataPos; }
    // Positions past the end are kept: the next read there fails, the next write is refused.
    void setDataPosition(size_t pos) const { mDataPos = pos; }
    void freeData();

    // Prepares a request for `binder`; nothing here depends on the receiving end.
    void markForBinder(const sp<IBinder>& binder);
    void markForBinder(const IBinder* binder);

    status_t writeInterfaceToken(const String16& interface);
    // True when the next value is the token of `binder`'s interface.
    bool checkInterface(IBinder* binder) const;
    bool enforceInterface(const String16& interface) const;
    // An error status when unread bytes are left.
    binder::Status enforceNoDataAvail() const;
    // The reply header of a call that raised no exception.
    status_t writeNoException();

    status_t writeInt32(int32_t v) { return writeScalar(v); }
    status_t writeUint32(uint32_t v) { return writeScalar(v); }
    status_t writeInt64(int64_t v) { return writeScalar(v); }
    status_t writeUint64(uint64_t v) { return writeScalar(v); }
    status_t writeFloat(float v) { return writeScalar(v); }
    status_t writeDouble(double v) { return writeScalar(v); }
    status_t writeBool(bool v) { return writeInt32(v ? 1 : 0); }
    status_t writeByte(int8_t v) { return writeInt32(v); }
    status_t writeChar(char16_t v) { return writeInt32(v); }

    status_t readInt32(int32_t* v) const { return readScalar(v); }
    status_t readUint32(uint32_t* v) const { return readScalar(v); }
    status_t readInt64(int64_t* v) const { return readScalar(v); }
    status_t readUint64(uint64_t* v) const { return readScalar(v); }
    status_t readFloat(float* v) const { return readScalar(v); }
    status_t readDouble(double* v) const { return readScalar(v); }
    status_t readBool(bool* v) const;
    status_t readByte(int8_t* v) const;
    status_t readChar(char16_t* v) const;
    int32_t readInt32() const;

    status_t writeString16(const String16& s);
    status_t writeString16(const std::optional<String16>& s);
    status_t readString16(String16* s) const;  // UNEXPECTED_NULL for a null string
    status_t readString16(std::optional<String16>* s) const;
    // UTF-8 text carried as UTF-16; malformed UTF-8 is refused with BAD_VALUE.
    status_t writeUtf8AsUtf16(const std::string& s);
    // The same for `length` bytes at `utf8`, converted straight into the stream.
    status_t writeUtf8AsUtf16(const char* utf8, size_t length);
    status_t writeUtf8AsUtf16(const std::optional<std::string>& s);
    status_t readUtf8FromUtf16(std::string* s) const;
    status_t readUtf8FromUtf16(std::optional<std::string>* s) const;
    // The next string's UTF-16 units where they lie in the stream, for converting them without
    // a copy (copied into `scratch` when the position is not 2-aligned); empty for a null
    // string. Valid until the parcel changes; nothing is consumed on failure.
    status_t readUtf16Units(std::optional<std::u16string_view>* units, std::u16string* scratch) const;

    status_t writeByteVector(const std::vector<uint8_t>& v);
    status_t writeByteVector(const std::vector<int8_t>& v);
    status_t writeByteVector(const std::optional<std::vector<uint8_t>>& v);
    status_t writeInt32Vector(const std::vector<int32_t>& v);
    status_t writeInt32Vector(const std::optional<std::vector<int32_t>>& v);
    status_t writeInt64Vector(const std::vector<int64_t>& v);
    status_t writeInt64Vector(const std::optional<std::vector<int64_t>>& v);
    status_t writeBoolVector(const std::vector<bool>& v);
    status_t writeFloatVector(const std::vector<float>& v);
    status_t writeDoubleVector(const std::vector<double>& v);
    status_t writeString16Vector(const std::vector<String16>& v);
    status_t readByteVector(std::vector<uint8_t>* v) const;  // UNEXPECTED_NULL for a null vector
    status_t readByteVector(std::vector<int8_t>* v) const;
    status_t readByteVector(std::optional<std::vector<uint8_t>>* v) const;
    status_t readInt32Vector(std::vector<int32_t>* v) const;
    status_t readInt32Vector(std::optional<std::vector<int32_t>>* v) const;
    status_t readInt64Vector(std::vector<int64_t>* v) const;
    status_t readInt64Vector(std::optional<std::vector<int64_t>>* v) const;
    status_t readBoolVector(std::vector<bool>* v) const;
    status_t readFloatVector(std::vector<float>* v) const;
    status_t readDoubleVector(std::vector<double>* v) const;
    status_t readString16Vector(std::vector<String16>* v) const;

    // A parcelable behind an int32 presence marker (1 present, 0 absent).
    status_t writeParcelable(const Parcelable& p);
    status_t readParcelable(Parcelable* p) const;  // UNEXPECTED_NULL when marked absent
    template <typename T>
    status_t writeParcelable(const std::optional<T>& p) {
        return p ? writeParcelable(*p) : writeInt32(0);
    }
    template <typename T>
    status_t readParcelable(std::optional<T>* p) const;

    // Vectors of parcelables: int32 count (-1 for null), then each as writeParcelable writes it.
    template <typename T>
    status_t writeParcelableVector(const std::vector<T>& v);
    template <typename T>
    status_t readParcelableVector(std::vector<T>* v) const;  // UNEXPECTED_NULL for a null vector

    // An enumeration as its backing integer (a byte or an int32 word, or an int64).
    template <typename E, typename = std::enable_if_t<std::is_enum_v<E>>>
    status_t writeEnum(E v);
    template <typename E, typename = std::enable_if_t<std::is_enum_v<E>>>
    status_t readEnum(E* v) const;

    status_t writeStrongBinder(const sp<IBinder>& binder);
    status_t readStrongBinder(sp<IBinder>* binder) const;  // UNEXPECTED_NULL for a null binder
    status_t readNullableStrongBinder(sp<IBinder>* binder) const;
    sp<IBinder> readStrongBinder() const;
    // A binder converted to interface T with T::asInterface; a binder that converts to
    // nothing gives UNKNOWN_ERROR.
    template <typename T>
    status_t readStrongBinder(sp<T>* value) const;
    template <typename T>
    status_t readNullableStrongBinder(sp<T>* value) const;

    // A descriptor in the object table: `takeOwnership` hands `fd` to the parcel, which
    // closes it; otherwise it must stay open while the parcel lives.
    status_t writeFileDescriptor(int fd, bool takeOwnership = false);
    status_t writeDupFileDescriptor(int fd);
    // The descriptor stays owned by the parcel; -1 when the next value is not one.
    int readFileDescriptor() const;
    status_t readFileDescriptor(int* fd) const;

    // What the transport carries.
    platform::ipc::Message& message() { return mMessage; }
    const platform::ipc::Message& message() const { return mMessage; }
    bool isMarkedForBinder() const { return mMarked; }

private:
    template <typename T>
    status_t writeScalar(T v);
    template <typename T>
    status_t readScalar(T* v) const;
    // Writes n bytes at the data position (padded to 4), growing the stream at its end.
    status_t writeRaw(const void* p, size_t n);
    // Room for n bytes at the data position, padded to 4 (the caller fills all of it), or
    // null when the position lies past the end.
    uint8_t* writeInPlace(size_t n);
    // The next n bytes (padded to 4), or null with nothing consumed.
    const uint8_t* take(size_t n) const;
    // A length word: -1 for null, else checked against the bytes left for `unit`-byte elements.
    status_t readLength(size_t unit, int32_t* count) const;
    status_t readObject(uint32_t kind, int32_t* index) const;
    template <typename T>
    status_t writeVector(const T* p, size_t n);
    template <typename T>
    status_t readVector(std::vector<T>* v) const;

    platform::ipc::Message mMessage;
    mutable size_t mDataPos = 0;
    bool mMarked = false;
};

}  // namespace android

#include <binder/Parcelable.h>

namespace android {

template <typename T>
status_t Parcel::readParcelable(std::optional<T>* p) const {
    const size_t start = mDataPos;
    int32_t present;
    status_t err = readInt32(&present);
    if (err != OK) return err;
    if (present == 0) {
        p->reset();
        return OK;
    }
    T value;
    setDataPosition(start);
    err = readParcelable(&value);
    if (err == OK) *p = std::move(value);
    return err;
}

template <typename T>
status_t Parcel::writeParcelableVector(const std::vector<T>& v) {
    if (v.size() > static_cast<size_t>(INT32_MAX)) return BAD_VALUE;
    status_t err = writeInt32(static_cast<int32_t>(v.size()));
    for (size_t i = 0; err == OK && i < v.size(); ++i) err = writeParcelable(v[i]);
    return err;
}

template <typename T>
status_t Parcel::readParcelableVector(std::vector<T>* v) const {
    const size_t start = mDataPos;
    int32_t count;
    // Every element takes at least its presence marker.
    status_t err = readLength(sizeof(int32_t), &count);
    if (err == OK && count < 0) err = UNEXPECTED_NULL;
    std::vector<T> out;
    if (err == OK) out.resize(static_cast<size_t>(count));
    for (size_t i = 0; err == OK && i < out.size(); ++i) err = readParcelable(&out[i]);
    if (err != OK) {
        setDataPosition(start);
        return err;
    }
    *v = std::move(out);
    return OK;
}

template <typename E, typename>
status_t Parcel::writeEnum(E v) {
    using U = std::underlying_type_t<E>;
    if constexpr (sizeof(U) == 8) return writeInt64(static_cast<int64_t>(v));
    else return writeInt32(static_cast<int32_t>(static_cast<U>(v)));
}

template <typename E, typename>
status_t Parcel::readEnum(E* v) const {
    using U = std::underlying_type_t<E>;
    if constexpr (sizeof(U) == 8) {
        int64_t raw;
        status_t err = readInt64(&raw);
        if (err == OK) *v = static_cast<E>(raw);
        return err;
    } else {
        int32_t raw;
        status_t err = readInt32(&raw);
        if (err == OK) *v = static_cast<E>(static_cast<U>(raw));
        return err;
    }
}

template <typename T>
status_t Parcel::readStrongBinder(sp<T>* value) const {
    sp<IBinder> binder;
    status_t err = readStrongBinder(&binder);
    if (err != OK) return err;
    *value = T::asInterface(binder);
    return *value == nullptr ? UNKNOWN_ERROR : OK;
}

template <typename T>
status_t Parcel::readNullableStrongBinder(sp<T>* value) const {
    sp<IBinder> binder;
    status_t err = readNullableStrongBinder(&binder);
    if (err != OK) return err;
    *value = T::asInterface(binder);
    return *value == nullptr && binder != nullptr ? UNKNOWN_ERROR : OK;
}

}  // namespace android
