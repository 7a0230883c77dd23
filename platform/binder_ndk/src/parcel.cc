// NDK parcels over the native runtime's parcel. Composite reads (arrays, strings, descriptors)
// rewind on failure, so a failed read consumes nothing; every count is checked against the
// bytes left before an allocator is asked for room.

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ibinder_internal.h"

using ::android::Parcel;

namespace {

// Carries values between C callers and the native parcel that each AParcel points to. Scalars pass
// straight through, while arrays and strings are checked for length, converted to the wire's
// element type and, on reading, copied into room that the caller's allocator supplies. Composite
// reads start with a Rewind and then usually readCount, and each later exit on error goes through
// that Rewind. Parcels come from newParcel and go back through deleteParcel, which share a small
// ring of emptied parcels per thread, so neither takes a lock.
constexpr int32_t kNull = -1;
constexpr size_t kWord = sizeof(int32_t);

// Restores the data position unless the read it guards succeeded.
class Rewind {
public:
    // Takes the position at construction, so the guard has to be made before the first read it
    // covers.
    explicit Rewind(const Parcel& p) : mParcel(p), mStart(p.dataPosition()) {}
    // Returns the error it was given, so an exit can be written as one return; STATUS_OK leaves
    // the position where the read ended.
    binder_status_t operator()(binder_status_t err) const {
        if (err != STATUS_OK) mParcel.setDataPosition(mStart);
        return err;
    }

private:
    // Held by reference: the guard must not outlive the parcel.
    const Parcel& mParcel;
    size_t mStart;
};

// A length word: -1 for null; otherwise `count` elements of at least `unit` bytes each must fit
// in what is left.
binder_status_t readCount(const Parcel& p, size_t unit, int32_t* count) {
    // The position moves past the length word even when the count is then refused; putting it back
    // is left to the caller's Rewind.
    binder_status_t err = p.readInt32(count);
    if (err != STATUS_OK) return err;
    if (*count == kNull) return STATUS_OK;
    // Dividing the bytes left avoids the overflow that multiplying the count could cause. With 10
    // bytes left and a unit of 4, 10 / 4 gives 2, so a count of 2 passes and 3 is refused. The
    // sign is tested first, since a negative count cast to size_t would be huge.
    if (*count < 0 || static_cast<size_t>(*count) > p.dataAvail() / unit) return STATUS_BAD_VALUE;
    return STATUS_OK;
}

// Lengths below -1 are refused, and so is a null pointer with a positive length. Null with length
// 0 is an empty array, and -1 means null whatever the pointer holds.
binder_status_t checkLength(const void* data, int32_t length) {
    if (length < kNull || (length > 0 && data == nullptr)) return STATUS_BAD_VALUE;
    return STATUS_OK;
}

// Arrays whose elements travel as the native parcel's vector of W (4- or 8-byte words, or
// packed bytes): the caller's elements are copied through W.
template <typename W, typename T>
binder_status_t writeArray(Parcel* p, const T* data, int32_t length,
                           binder_status_t (Parcel::*write)(const std::vector<W>&)) {
    if (binder_status_t err = checkLength(data, length); err != STATUS_OK) return err;
    // A null array is the length word alone, which readCount recognises; an empty one goes on and
    // is written as a vector of no elements.
    if (length == kNull) return p->writeInt32(kNull);
    std::vector<W> words(static_cast<size_t>(length));
    for (size_t i = 0; i < words.size(); ++i) {
        // Equal sizes keep the bit pattern, so the uint32_t 0xFFFFFFFF travels as the int32_t -1.
        // Different sizes convert by value, as when a char16_t widens to a word.
        if constexpr (sizeof(W) == sizeof(T)) std::memcpy(&words[i], &data[i], sizeof(W));
        else words[i] = static_cast<W>(data[i]);
    }
    return (p->*write)(words);
}

// Reads the length twice: first to check it and to get the caller's buffer, then again as part of
// the native vector read. The elements go through a vector of W and are copied to the buffer only
// once that read has succeeded.
template <typename W, typename T, typename Allocator>
binder_status_t readArray(const Parcel& p, void* arrayData, Allocator allocator,
                          binder_status_t (Parcel::*read)(std::vector<W>*) const) {
    Rewind rewind(p);
    int32_t count;
    binder_status_t err = readCount(p, sizeof(W), &count);
    if (err != STATUS_OK) return rewind(err);
    T* buffer = nullptr;
    // The allocator is told of a null array by the length -1. If it refuses, the caller cannot
    // represent null, and the length word is given back too.
    if (count == kNull) return rewind(allocator(arrayData, kNull, &buffer) ? STATUS_OK : STATUS_UNEXPECTED_NULL);
    if (!allocator(arrayData, count, &buffer)) return rewind(STATUS_NO_MEMORY);
    // A null buffer is accepted only for an empty array, where the copy loop below never touches
    // it.
    if (count > 0 && buffer == nullptr) return rewind(STATUS_NO_MEMORY);
    // The native vector reader expects its own length word, so step back over the one just read:
    // if the array starts at 20, the position is now 24 and returns to 20.
    p.setDataPosition(p.dataPosition() - kWord);
    std::vector<W> words;
    // The buffer may already be allocated when this fails; it stays with the caller, and only the
    // data position is restored.
    if ((err = (p.*read)(&words)) != STATUS_OK) return rewind(err);
    for (size_t i = 0; i < words.size(); ++i) {
        // The mirror of writeArray: equal sizes copy the bits back, so -1 on the wire becomes
        // 0xFFFFFFFF for a uint32_t; otherwise the word is cast down to T.
        if constexpr (sizeof(W) == sizeof(T)) std::memcpy(&buffer[i], &words[i], sizeof(T));
        else buffer[i] = static_cast<T>(words[i]);
    }
    return STATUS_OK;
}

// The native parcel's vector readers and writers, by element type.
using Int32Writer = binder_status_t (Parcel::*)(const std::vector<int32_t>&);
using Int64Writer = binder_status_t (Parcel::*)(const std::vector<int64_t>&);
using ByteWriter = binder_status_t (Parcel::*)(const std::vector<int8_t>&);
using FloatWriter = binder_status_t (Parcel::*)(const std::vector<float>&);
using DoubleWriter = binder_status_t (Parcel::*)(const std::vector<double>&);
using Int32Reader = binder_status_t (Parcel::*)(std::vector<int32_t>*) const;
using Int64Reader = binder_status_t (Parcel::*)(std::vector<int64_t>*) const;
using ByteReader = binder_status_t (Parcel::*)(std::vector<int8_t>*) const;
using FloatReader = binder_status_t (Parcel::*)(std::vector<float>*) const;
using DoubleReader = binder_status_t (Parcel::*)(std::vector<double>*) const;
// The typed constants fix the exact signature of each native member, so that the W of writeArray
// and readArray matches the pointer handed to them.
constexpr Int32Writer kWriteInt32s = &Parcel::writeInt32Vector;
constexpr Int64Writer kWriteInt64s = &Parcel::writeInt64Vector;
constexpr ByteWriter kWriteBytes = &Parcel::writeByteVector;
constexpr FloatWriter kWriteFloats = &Parcel::writeFloatVector;
constexpr DoubleWriter kWriteDoubles = &Parcel::writeDoubleVector;
constexpr Int32Reader kReadInt32s = &Parcel::readInt32Vector;
constexpr Int64Reader kReadInt64s = &Parcel::readInt64Vector;
constexpr ByteReader kReadBytes = &Parcel::readByteVector;
constexpr FloatReader kReadFloats = &Parcel::readFloatVector;
constexpr DoubleReader kReadDoubles = &Parcel::readDoubleVector;

// A few parcels per thread are kept for reuse, their buffers with them. The pool is plain data
// at a fixed offset from the thread pointer (initial-exec: one load, no lookup call per use);
// the first parcel kept arranges the pool's release at thread exit. Parcels released while
// the thread ends (after its pool is gone) are simply deleted.
//
// Parcels come back in the order they were taken out (first in, first out), so each keeps its
// part from call to call: a request parcel keeps the room its requests need, and a reply
// parcel (whose buffer the transport replaces) never becomes a request that must grow again.
enum PoolState : uint8_t { kPoolUnmade, kPoolAlive, kPoolGone };

// Holds no destructor and needs no constructor. Zeroed thread storage is already a valid empty
// pool, since kPoolUnmade is the first enumerator and so 0.
struct ParcelPool {
    static constexpr uint8_t kKept = 4;
    OwnedParcel* free[kKept];  // a ring: `count` parcels from `first` on
    // Stays within 0 to 3, as each advance is taken modulo kKept; count runs from 0 to 4, and the
    // slots outside the ring's current span hold stale pointers that must not be read.
    uint8_t first;
    uint8_t count;
    PoolState state;
};

// Having no destructor, it can still be read by deleteParcel when other thread-local destructors
// run after the release below.
[[gnu::tls_model("initial-exec")]] thread_local ParcelPool tPool;

// Kept apart from the pool so that only this object needs registering for thread exit, and the
// pool itself stays plain data.
struct PoolRelease {
    bool armed = false;
    ~PoolRelease() {
        // Marked gone before the deletes, so that a parcel released by one of those destructors is
        // deleted by deleteParcel and not put back into the ring being emptied.
        tPool.state = kPoolGone;
        // Deletes from the newest back to the oldest. With first 3 and count 2 the slots are (3 +
        // 1) % 4 = 0 and then 3.
        for (; tPool.count > 0; --tPool.count) delete tPool.free[(tPool.first + tPool.count - 1) % ParcelPool::kKept];
    }
};

thread_local PoolRelease tPoolRelease;

}  // namespace

namespace binder_ndk {

// Hands out the oldest kept parcel, or a new one when the ring is empty, as it also is after the
// thread's pool is gone. A kept parcel was emptied on its way in, so it needs no clearing here.
// The caller owns the result until deleteParcel.
AParcel* newParcel() {
    ParcelPool& pool = tPool;
    if (pool.count == 0) return new OwnedParcel;
    OwnedParcel* parcel = pool.free[pool.first];
    // The ring wraps: taking slot 3 moves first to 0.
    pool.first = (pool.first + 1) % ParcelPool::kKept;
    --pool.count;
    return parcel;
}

// Accepts null. Any other argument must be an OwnedParcel, as those from newParcel are, because
// the cast down is not checked.
void deleteParcel(AParcel* handed) {
    if (!handed) return;
    auto* parcel = static_cast<OwnedParcel*>(handed);
    // Dropping the contents may run destructors that release parcels of their own: the pool
    // is looked at only afterwards.
    parcel->owned.freeData();
    // A kept parcel must not carry the target of its last use into the next one.
    parcel->target = nullptr;
    ParcelPool& pool = tPool;
    // The ring holds at most four: a fifth release in a row is deleted, as is every release after
    // the pool is gone.
    if (pool.state == kPoolGone || pool.count == ParcelPool::kKept) {
        delete parcel;
        return;
    }
    if (pool.state == kPoolUnmade) {
        tPoolRelease.armed = true;  // its first use registers its release at thread exit
        pool.state = kPoolAlive;
    }
    // Puts the parcel behind the newest one. With first 3 and count 2 the slot is (3 + 2) % 4 = 1,
    // and count becomes 3.
    pool.free[(pool.first + pool.count++) % ParcelPool::kKept] = parcel;
}

}  // namespace binder_ndk

extern "C" {

AParcel* AParcel_create(void) { return binder_ndk::newParcel(); }

void AParcel_delete(AParcel* parcel) { binder_ndk::deleteParcel(parcel); }

// Empties the parcel but leaves it with the caller; it does not go back to the pool.
binder_status_t AParcel_reset(AParcel* parcel) {
    if (!parcel) return STATUS_UNEXPECTED_NULL;
    parcel->parcel->freeData();
    return STATUS_OK;
}

int32_t AParcel_getDataPosition(const AParcel* parcel) {
    // Positions beyond int32_t are clamped, so 3000000000 is reported as 2147483647 and not as a
    // negative number. The parcel must not be null.
    const size_t pos = parcel->parcel->dataPosition();
    return pos > static_cast<size_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                           : static_cast<int32_t>(pos);
}

// Takes a const parcel because the read position can move without the contents changing; Rewind
// relies on the same. Only negative positions are refused here.
binder_status_t AParcel_setDataPosition(const AParcel* parcel, int32_t position) {
    if (position < 0) return STATUS_BAD_VALUE;
    parcel->parcel->setDataPosition(static_cast<size_t>(position));
    return STATUS_OK;
}

int32_t AParcel_getDataSize(const AParcel* parcel) {
    // Clamped in the same way as the position.
    const size_t size = parcel->parcel->dataSize();
    return size > static_cast<size_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                            : static_cast<int32_t>(size);
}

binder_status_t AParcel_appendFrom(const AParcel* from, AParcel* to, int32_t start, int32_t size) {
    if (!from || !to) return STATUS_UNEXPECTED_NULL;
    const size_t available = from->parcel->dataSize();
    // The size is compared with what is left after start, so no sum can overflow. With 16 bytes
    // available and start 12, a size of 4 passes and 8 is refused.
    if (start < 0 || size < 0 || static_cast<size_t>(start) > available ||
        static_cast<size_t>(size) > available - static_cast<size_t>(start))
        return STATUS_BAD_VALUE;
    // Written at the data position, which is the end of the data while a parcel is written.
    std::vector<uint8_t>& out = to->parcel->message().data;
    const size_t pos = to->parcel->dataPosition();
    // A position past the end would leave a gap of bytes that nobody wrote.
    if (pos > out.size()) return STATUS_BAD_VALUE;
    // Grows only by what is lacking, and bytes already after the position are overwritten. With 20
    // bytes, position 16 and size 8, the data grows to 24.
    if (out.size() - pos < static_cast<size_t>(size)) out.resize(pos + static_cast<size_t>(size));
    // The source pointer is fetched after the resize, which may have moved the buffer if both
    // parcels are the same; memmove allows the two ranges to overlap in that case.
    if (size > 0) std::memmove(out.data() + pos, from->parcel->data() + start, static_cast<size_t>(size));
    to->parcel->setDataPosition(pos + static_cast<size_t>(size));
    return STATUS_OK;
}

// Writes the wrapped native status at the data position; both arguments are checked for null.
binder_status_t AParcel_writeStatusHeader(AParcel* parcel, const AStatus* status) {
    if (!parcel || !status) return STATUS_UNEXPECTED_NULL;
    return status->status.writeToParcel(parcel->parcel);
}

binder_status_t AParcel_readStatusHeader(const AParcel* parcel, AStatus** status) {
    if (!parcel || !status) return STATUS_UNEXPECTED_NULL;
    ::android::binder::Status read;
    // The out parameter is left untouched when the header cannot be read.
    const binder_status_t err = read.readFromParcel(*parcel->parcel);
    if (err != STATUS_OK) return err;
    // Success allocates nothing: the caller gets the shared status, which AStatus_delete
    // recognises by its address.
    if (read.isOk()) {
        *status = binder_ndk::okStatus();
        return STATUS_OK;
    }
    auto* s = new AStatus{std::move(read), {}};
    // The text is taken from s->status because read has been moved from by now.
    s->message = s->status.exceptionMessage().text();
    *status = s;
    return STATUS_OK;
}

// The scalar writers check neither the parcel nor its inner pointer, so both must be valid; the
// result is the native parcel's own.
binder_status_t AParcel_writeInt32(AParcel* p, int32_t v) { return p->parcel->writeInt32(v); }
binder_status_t AParcel_writeUint32(AParcel* p, uint32_t v) { return p->parcel->writeUint32(v); }
binder_status_t AParcel_writeInt64(AParcel* p, int64_t v) { return p->parcel->writeInt64(v); }
binder_status_t AParcel_writeUint64(AParcel* p, uint64_t v) { return p->parcel->writeUint64(v); }
binder_status_t AParcel_writeFloat(AParcel* p, float v) { return p->parcel->writeFloat(v); }
binder_status_t AParcel_writeDouble(AParcel* p, double v) { return p->parcel->writeDouble(v); }
binder_status_t AParcel_writeBool(AParcel* p, bool v) { return p->parcel->writeBool(v); }
binder_status_t AParcel_writeChar(AParcel* p, char16_t v) { return p->parcel->writeChar(v); }
binder_status_t AParcel_writeByte(AParcel* p, int8_t v) { return p->parcel->writeByte(v); }

// The scalar readers forward one native read each and need no Rewind of their own.
binder_status_t AParcel_readInt32(const AParcel* p, int32_t* v) { return p->parcel->readInt32(v); }
binder_status_t AParcel_readUint32(const AParcel* p, uint32_t* v) { return p->parcel->readUint32(v); }
binder_status_t AParcel_readInt64(const AParcel* p, int64_t* v) { return p->parcel->readInt64(v); }
binder_status_t AParcel_readUint64(const AParcel* p, uint64_t* v) { return p->parcel->readUint64(v); }
binder_status_t AParcel_readFloat(const AParcel* p, float* v) { return p->parcel->readFloat(v); }
binder_status_t AParcel_readDouble(const AParcel* p, double* v) { return p->parcel->readDouble(v); }
binder_status_t AParcel_readBool(const AParcel* p, bool* v) { return p->parcel->readBool(v); }
binder_status_t AParcel_readChar(const AParcel* p, char16_t* v) { return p->parcel->readChar(v); }
binder_status_t AParcel_readByte(const AParcel* p, int8_t* v) { return p->parcel->readByte(v); }

// Text is converted straight into the request stream and straight out of the reply stream
// into the caller's buffer: no copy of it is made in between.
binder_status_t AParcel_writeString(AParcel* parcel, const char* string, int32_t length) {
    if (binder_status_t err = checkLength(string, length); err != STATUS_OK) return err;
    // An empty optional is how the native parcel is told to write a null string, which stays
    // distinct from an empty one.
    if (length == kNull) return parcel->parcel->writeString16(std::optional<::android::String16>());
    // The length counts UTF-8 bytes and is passed along, so the writer does not have to look for a
    // terminator.
    return parcel->parcel->writeUtf8AsUtf16(string, static_cast<size_t>(length));
}

binder_status_t AParcel_readString(const AParcel* parcel, void* stringData, AParcel_stringAllocator allocator) {
    const Parcel& p = *parcel->parcel;
    Rewind rewind(p);
    std::optional<std::u16string_view> units;
    std::u16string scratch;
    binder_status_t err = p.readUtf16Units(&units, &scratch);
    if (err != STATUS_OK) return rewind(err);
    char* buffer = nullptr;
    // A null string is offered to the allocator as length -1; a refusal gives the string back to
    // the parcel.
    if (!units) return rewind(allocator(stringData, kNull, &buffer) ? STATUS_OK : STATUS_UNEXPECTED_NULL);
    size_t bytes;
    // Measures first, so the allocator is asked once for the exact size; text that cannot be
    // measured is refused before any room is requested.
    if (!::android::unicode::utf8Length(*units, &bytes)) return rewind(STATUS_BAD_VALUE);
    // Equality is refused as well, because the terminator adds one: the longest accepted text is
    // 2147483646 bytes, which asks for 2147483647.
    if (bytes >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) return rewind(STATUS_BAD_VALUE);
    // The length requested includes the terminator, so "abc" asks for 4 bytes. Unlike an empty
    // array, even an empty string needs a buffer.
    if (!allocator(stringData, static_cast<int32_t>(bytes + 1), &buffer) || !buffer) return rewind(STATUS_NO_MEMORY);
    ::android::unicode::utf16ToUtf8(*units, buffer);
    buffer[bytes] = '\0';
    return STATUS_OK;
}

binder_status_t AParcel_writeInt32Array(AParcel* p, const int32_t* a, int32_t n) {
    return writeArray<int32_t>(p->parcel, a, n, kWriteInt32s);
}
binder_status_t AParcel_writeUint32Array(AParcel* p, const uint32_t* a, int32_t n) {
    // W is int32_t, of the same size, so the values travel bit for bit in the signed vector
    // format.
    return writeArray<int32_t>(p->parcel, a, n, kWriteInt32s);
}
binder_status_t AParcel_writeInt64Array(AParcel* p, const int64_t* a, int32_t n) {
    return writeArray<int64_t>(p->parcel, a, n, kWriteInt64s);
}
binder_status_t AParcel_writeUint64Array(AParcel* p, const uint64_t* a, int32_t n) {
    return writeArray<int64_t>(p->parcel, a, n, kWriteInt64s);
}
binder_status_t AParcel_writeFloatArray(AParcel* p, const float* a, int32_t n) {
    return writeArray<float>(p->parcel, a, n, kWriteFloats);
}
binder_status_t AParcel_writeDoubleArray(AParcel* p, const double* a, int32_t n) {
    return writeArray<double>(p->parcel, a, n, kWriteDoubles);
}
// Characters take one word each, as a single character does.
binder_status_t AParcel_writeCharArray(AParcel* p, const char16_t* a, int32_t n) {
    // char16_t is unsigned, so 0xFFFF widens to 65535 and not to -1.
    return writeArray<int32_t>(p->parcel, a, n, kWriteInt32s);
}
binder_status_t AParcel_writeByteArray(AParcel* p, const int8_t* a, int32_t n) {
    return writeArray<int8_t>(p->parcel, a, n, kWriteBytes);
}

binder_status_t AParcel_writeBoolArray(AParcel* parcel, const void* arrayData, int32_t length,
                                       AParcel_boolArrayGetter getter) {
    // The getter may be null when it will not be called, that is for an empty or null array.
    if (length < kNull || (length > 0 && !getter)) return STATUS_BAD_VALUE;
    if (length == kNull) return parcel->parcel->writeInt32(kNull);
    std::vector<int32_t> words(static_cast<size_t>(length));
    // All values are fetched before anything is written; each becomes a whole word, 1 or 0, which
    // is why the reader counts kWord for each element.
    for (size_t i = 0; i < words.size(); ++i) words[i] = getter(arrayData, i) ? 1 : 0;
    return parcel->parcel->writeInt32Vector(words);
}

binder_status_t AParcel_readInt32Array(const AParcel* p, void* d, AParcel_int32ArrayAllocator a) {
    return readArray<int32_t, int32_t>(*p->parcel, d, a, kReadInt32s);
}
binder_status_t AParcel_readUint32Array(const AParcel* p, void* d, AParcel_uint32ArrayAllocator a) {
    return readArray<int32_t, uint32_t>(*p->parcel, d, a, kReadInt32s);
}
binder_status_t AParcel_readInt64Array(const AParcel* p, void* d, AParcel_int64ArrayAllocator a) {
    return readArray<int64_t, int64_t>(*p->parcel, d, a, kReadInt64s);
}
binder_status_t AParcel_readUint64Array(const AParcel* p, void* d, AParcel_uint64ArrayAllocator a) {
    return readArray<int64_t, uint64_t>(*p->parcel, d, a, kReadInt64s);
}
binder_status_t AParcel_readFloatArray(const AParcel* p, void* d, AParcel_floatArrayAllocator a) {
    return readArray<float, float>(*p->parcel, d, a, kReadFloats);
}
binder_status_t AParcel_readDoubleArray(const AParcel* p, void* d, AParcel_doubleArrayAllocator a) {
    return readArray<double, double>(*p->parcel, d, a, kReadDoubles);
}
binder_status_t AParcel_readCharArray(const AParcel* p, void* d, AParcel_charArrayAllocator a) {
    // T is narrower than the word here, so readArray casts each element down to 16 bits.
    return readArray<int32_t, char16_t>(*p->parcel, d, a, kReadInt32s);
}
binder_status_t AParcel_readByteArray(const AParcel* p, void* d, AParcel_byteArrayAllocator a) {
    return readArray<int8_t, int8_t>(*p->parcel, d, a, kReadBytes);
}

binder_status_t AParcel_readBoolArray(const AParcel* parcel, void* arrayData, AParcel_boolArrayAllocator allocator,
                                      AParcel_boolArraySetter setter) {
    const Parcel& p = *parcel->parcel;
    Rewind rewind(p);
    int32_t count;
    binder_status_t err = readCount(p, kWord, &count);
    if (err != STATUS_OK) return rewind(err);
    if (count == kNull) return rewind(allocator(arrayData, kNull) ? STATUS_OK : STATUS_UNEXPECTED_NULL);
    // This allocator hands back no buffer: the values reach the caller's array through the setter,
    // one index at a time.
    if (!allocator(arrayData, count)) return rewind(STATUS_NO_MEMORY);
    for (int32_t i = 0; i < count; ++i) {
        bool value;
        // Elements already set stay set when a later one fails; only the data position goes back
        // to the start of the array.
        if ((err = p.readBool(&value)) != STATUS_OK) return rewind(err);
        setter(arrayData, static_cast<size_t>(i), value);
    }
    return STATUS_OK;
}

binder_status_t AParcel_writeStringArray(AParcel* parcel, const void* arrayData, int32_t length,
                                         AParcel_stringArrayElementGetter getter) {
    if (length < kNull || (length > 0 && !getter)) return STATUS_BAD_VALUE;
    // The length word alone also covers null: -1 is written and the loop below does not run.
    binder_status_t err = parcel->parcel->writeInt32(length);
    for (int32_t i = 0; err == STATUS_OK && i < length; ++i) {
        int32_t elementLength = 0;
        const char* element = getter(arrayData, static_cast<size_t>(i), &elementLength);
        // A null element is written as a null string whatever length the getter left behind. The
        // first failure ends the loop and is returned.
        err = AParcel_writeString(parcel, element, element ? elementLength : kNull);
    }
    return err;
}

binder_status_t AParcel_readStringArray(const AParcel* parcel, void* arrayData, AParcel_stringArrayAllocator allocator,
                                        AParcel_stringArrayElementAllocator elementAllocator) {
    const Parcel& p = *parcel->parcel;
    Rewind rewind(p);
    int32_t count;
    binder_status_t err = readCount(p, kWord, &count);  // every string takes at least its length
    if (err != STATUS_OK) return rewind(err);
    if (count == kNull) return rewind(allocator(arrayData, kNull) ? STATUS_OK : STATUS_UNEXPECTED_NULL);
    if (!allocator(arrayData, count)) return rewind(STATUS_NO_MEMORY);
    for (int32_t i = 0; i < count; ++i) {
        // Made afresh for each element, so a null string cannot show the text of the one before.
        std::optional<std::string> text;
        if ((err = p.readUtf8FromUtf16(&text)) != STATUS_OK) return rewind(err);
        char* buffer = nullptr;
        // Counts the terminator, so "ab" asks for 3 bytes and an empty string for 1; a null
        // element passes -1.
        const int32_t length = text ? static_cast<int32_t>(text->size() + 1) : kNull;
        // A refusal means different things: no memory for real text, but an unexpected null when
        // the caller's elements cannot be null.
        if (!elementAllocator(arrayData, static_cast<size_t>(i), length, &buffer))
            return rewind(text ? STATUS_NO_MEMORY : STATUS_UNEXPECTED_NULL);
        if (text) {
            if (!buffer) return rewind(STATUS_NO_MEMORY);
            // Copies by size, so the terminator comes along and a zero character inside the text
            // does not cut it short.
            std::memcpy(buffer, text->c_str(), text->size() + 1);
        }
    }
    return STATUS_OK;
}

binder_status_t AParcel_writeParcelableArray(AParcel* parcel, const void* arrayData, int32_t length,
                                             AParcel_writeParcelableElement elementWriter) {
    if (length < kNull || (length > 0 && !elementWriter)) return STATUS_BAD_VALUE;
    binder_status_t err = parcel->parcel->writeInt32(length);
    // The element writer gets the same parcel and appends at its current position, so elements
    // follow one another in index order.
    for (int32_t i = 0; err == STATUS_OK && i < length; ++i) err = elementWriter(parcel, arrayData, static_cast<size_t>(i));
    return err;
}

binder_status_t AParcel_readParcelableArray(const AParcel* parcel, void* arrayData,
                                            AParcel_parcelableArrayAllocator allocator,
                                            AParcel_readParcelableElement elementReader) {
    const Parcel& p = *parcel->parcel;
    Rewind rewind(p);
    int32_t count;
    binder_status_t err = readCount(p, kWord, &count);  // every element takes at least its marker
    if (err != STATUS_OK) return rewind(err);
    if (count == kNull) return rewind(allocator(arrayData, kNull) ? STATUS_OK : STATUS_UNEXPECTED_NULL);
    if (!allocator(arrayData, count)) return rewind(STATUS_NO_MEMORY);
    for (int32_t i = 0; i < count; ++i)
        if ((err = elementReader(parcel, arrayData, static_cast<size_t>(i))) != STATUS_OK) return rewind(err);
    return STATUS_OK;
}

binder_status_t AParcel_writeStrongBinder(AParcel* parcel, AIBinder* binder) {
    // A null binder is written as a null reference, which AParcel_readStrongBinder accepts again.
    return parcel->parcel->writeStrongBinder(binder ? binder->platform() : nullptr);
}

binder_status_t AParcel_readStrongBinder(const AParcel* parcel, AIBinder** binder) {
    ::android::sp<::android::IBinder> platform;
    // Null is a valid result here: the call then returns STATUS_OK with a null binder.
    const binder_status_t err = parcel->parcel->readNullableStrongBinder(&platform);
    if (err != STATUS_OK) return err;
    ::android::sp<AIBinder> ours = binder_ndk::fromPlatform(platform);
    if (ours) ours->incStrong(nullptr);  // the caller's reference
    *binder = ours.get();
    return STATUS_OK;
}

binder_status_t AParcel_writeParcelFileDescriptor(AParcel* parcel, int fd) {
    // A negative descriptor stands for null and is written as the marker 0 alone; a present one is
    // the marker 1 followed by the descriptor.
    if (fd < 0) return parcel->parcel->writeInt32(0);
    binder_status_t err = parcel->parcel->writeInt32(1);
    return err == STATUS_OK ? parcel->parcel->writeDupFileDescriptor(fd) : err;
}

binder_status_t AParcel_readParcelFileDescriptor(const AParcel* parcel, int* fd) {
    const Parcel& p = *parcel->parcel;
    Rewind rewind(p);
    int32_t present;
    // The marker and the descriptor are one value, so a failure after the marker has to give the
    // marker back too.
    binder_status_t err = p.readInt32(&present);
    if (err != STATUS_OK) return rewind(err);
    if (present == 0) {
        *fd = -1;
        return STATUS_OK;
    }
    int held;
    if ((err = p.readFileDescriptor(&held)) != STATUS_OK) return rewind(err);
    // The caller gets a duplicate to close, separate from the descriptor read from the parcel, and
    // it is closed on exec.
    const int copy = ::fcntl(held, F_DUPFD_CLOEXEC, 0);
    // The argument is evaluated before Rewind runs, so errno is still the one fcntl set.
    if (copy < 0) return rewind(-errno);
    *fd = copy;
    return STATUS_OK;
}

}  // extern "C"

namespace ndk::internal {

// Compares sizes and bytes only, not the read positions. Two empty parcels are equal without
// calling memcmp, whose pointers must be valid even for a length of 0.
bool sameData(const AParcel* a, const AParcel* b) {
    const Parcel& x = *a->parcel;
    const Parcel& y = *b->parcel;
    return x.dataSize() == y.dataSize() && (x.dataSize() == 0 || std::memcmp(x.data(), y.data(), x.dataSize()) == 0);
}

}  // namespace ndk::internal
