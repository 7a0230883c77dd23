// The native binder parcel over a transport message.

#include <binder/BpBinder.h>
#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <binder/Status.h>
#include <platform/ipc/padded_reads.h>

#include <fcntl.h>

#include <cstring>
#include <limits>

namespace android {

namespace {

using platform::ipc::pad4;

// Kinds of the object words in the stream, each followed by an index into its table.
constexpr uint32_t kObjectBinder = 0x62696e64;  // "bind"
constexpr uint32_t kObjectFd = 0x66642020;      // "fd  "
// Serves as a length too: it marks an absent string or vector as well as a null binder.
constexpr int32_t kNullIndex = -1;

// Restores the data position unless the read it guards succeeded, so a failed read of a
// composite value consumes nothing.
class Rewind {
public:
    // The position is taken at construction, so the guard must be made before the first read. Made
    // after a length word, it would go back only to the byte behind that word.
    explicit Rewind(const Parcel& p) : mParcel(p), mStart(p.dataPosition()) {}
    status_t operator()(status_t err) {
        if (err != OK) mParcel.setDataPosition(mStart);
        return err;
    }

private:
    const Parcel& mParcel;
    size_t mStart;
};

}  // namespace

size_t Parcel::dataAvail() const {
    // A position beyond the end counts as nothing left; the plain subtraction would wrap to a huge
    // number.
    return mDataPos < mMessage.data.size() ? mMessage.data.size() - mDataPos : 0;
}

void Parcel::freeData() {
    mMessage.clear();
    mDataPos = 0;
}

void Parcel::markForBinder(const sp<IBinder>& binder) { markForBinder(binder.get()); }
// Only the fact of marking is kept, not which binder it was for.
void Parcel::markForBinder(const IBinder*) { mMarked = true; }

// Inlined: every write of a value runs it.
[[gnu::always_inline]] inline uint8_t* Parcel::writeInPlace(size_t n) {
    const size_t size = mMessage.data.size();
    const size_t padded = pad4(n);
    // A position beyond the end would leave a gap, and a length close to the size_t limit can wrap
    // to a smaller number when padded. Both are refused before the buffer changes.
    if (mDataPos > size || padded < n) return nullptr;
    // A write in the middle overwrites, and the buffer grows only by what is lacking. At position
    // 4 of 8 bytes, a 6-byte value pads to 8, so the size becomes 12 and the position 12.
    if (padded > size - mDataPos) mMessage.data.resize(mDataPos + padded);
    // Taken after the resize, which may move the bytes. For the same reason the pointer holds only
    // until the next write that grows the buffer.
    uint8_t* at = mMessage.data.data() + mDataPos;
    mDataPos += padded;
    return at;
}

status_t Parcel::writeRaw(const void* p, size_t n) {
    uint8_t* at = writeInPlace(n);
    if (!at) return BAD_VALUE;
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n) std::memcpy(at, p, n);
    // Padding is cleared because an overwritten region still holds its former bytes. For 6 bytes,
    // the 2 that follow become zero.
    std::memset(at + n, 0, pad4(n) - n);
    return OK;
}

const uint8_t* Parcel::take(size_t n) const {
    return platform::ipc::takePadded(mMessage.data, &mDataPos, n);
}

template <typename T>
status_t Parcel::writeScalar(T v) {
    return writeRaw(&v, sizeof(T));
}

template <typename T>
status_t Parcel::readScalar(T* v) const {
    return platform::ipc::readPadded(mMessage.data, &mDataPos, v);
}

// The templates are defined in this source file, so callers in other files link only to the types
// instantiated here. A new scalar type needs its own line below.
#define PARCEL_SCALAR(T)                              \
    template status_t Parcel::writeScalar<T>(T);      \
    template status_t Parcel::readScalar<T>(T*) const;
PARCEL_SCALAR(int32_t)
PARCEL_SCALAR(uint32_t)
PARCEL_SCALAR(int64_t)
PARCEL_SCALAR(uint64_t)
PARCEL_SCALAR(float)
PARCEL_SCALAR(double)
#undef PARCEL_SCALAR

int32_t Parcel::readInt32() const {
    // The status is dropped, so callers that must notice a failed read need the form with an out
    // parameter.
    int32_t v = 0;
    readInt32(&v);
    return v;
}

status_t Parcel::readBool(bool* v) const {
    return platform::ipc::readWidened(mMessage.data, &mDataPos, v);
}

status_t Parcel::readByte(int8_t* v) const {
    return platform::ipc::readWidened(mMessage.data, &mDataPos, v);
}

status_t Parcel::readChar(char16_t* v) const {
    return platform::ipc::readWidened(mMessage.data, &mDataPos, v);
}

// Reads the count that precedes a string or vector, where `unit` is the least number of bytes one
// element takes. It passes -1 through for the caller to judge and leaves restoring the position to
// the caller's Rewind.
status_t Parcel::readLength(size_t unit, int32_t* count) const {
    status_t err = readInt32(count);
    if (err != OK) return err;
    if (*count == kNullIndex) return OK;
    // The elements must fit in what is left before anything is allocated for them.
    if (*count < 0 || static_cast<size_t>(*count) > dataAvail() / unit) return BAD_VALUE;
    return OK;
}

// Strings: int32 length in UTF-16 units (-1 for null), then the units, padded to 4.
status_t Parcel::writeString16(const String16& s) {
    // Half the int32 range keeps the byte size, two per unit, within int32 as well.
    if (s.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2)) return BAD_VALUE;
    writeInt32(static_cast<int32_t>(s.size()));
    // No terminator is written. "abc" takes 4 bytes of length, 6 of text and 2 of padding, 12 in
    // all.
    return writeRaw(s.c_str(), s.size() * sizeof(char16_t));
}

status_t Parcel::writeString16(const std::optional<String16>& s) {
    // An absent string is the single word -1, whereas an empty one has length 0, so the reader can
    // tell them apart.
    return s ? writeString16(*s) : writeInt32(kNullIndex);
}

status_t Parcel::readString16(std::optional<String16>* s) const {
    std::optional<std::u16string_view> units;
    // `units` may point into this buffer or into the parcel, so the text is copied into a String16
    // before either can change.
    std::u16string scratch;
    status_t err = readUtf16Units(&units, &scratch);
    if (err != OK) return err;
    if (units) *s = String16(*units);
    else s->reset();
    return OK;
}

status_t Parcel::readString16(String16* s) const {
    Rewind rewind(*this);
    std::optional<String16> value;
    status_t err = readString16(&value);
    // The inner read has succeeded on a null string and moved past it, so this method's own guard
    // takes the position back. `*s` is assigned only on success.
    if (err == OK && !value) err = UNEXPECTED_NULL;
    if (err == OK) *s = std::move(*value);
    return rewind(err);
}

status_t Parcel::writeUtf8AsUtf16(const std::string& s) { return writeUtf8AsUtf16(s.data(), s.size()); }

// The bytes writeString16 writes for the converted text, with no copy of it in between.
status_t Parcel::writeUtf8AsUtf16(const char* utf8, size_t length) {
    const std::string_view in(utf8, length);
    size_t units;
    // The length pass also validates the text, so malformed UTF-8 is refused before anything is
    // written, and the conversion below can rely on room for exactly `units`.
    if (!unicode::utf16Length(in, &units) || units > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2))
        return BAD_VALUE;
    const size_t start = mDataPos;
    status_t err = writeInt32(static_cast<int32_t>(units));
    uint8_t* at = err == OK ? writeInPlace(units * sizeof(char16_t)) : nullptr;
    if (!at) {
        // The position returns to where the string began, so a length word without its text is not
        // left behind it.
        mDataPos = start;
        return err == OK ? BAD_VALUE : err;
    }
    const size_t bytes = units * sizeof(char16_t);
    std::memset(at + bytes, 0, pad4(bytes) - bytes);
    // The conversion writes char16_t values in place, which needs an even address. At an odd one
    // the text is built in a separate buffer and copied bytewise.
    if (reinterpret_cast<uintptr_t>(at) % alignof(char16_t) == 0) {
        unicode::utf8ToUtf16(in, reinterpret_cast<char16_t*>(at));
    } else {
        std::u16string text(units, u'\0');
        unicode::utf8ToUtf16(in, text.data());
        std::memcpy(at, text.data(), bytes);
    }
    return OK;
}

status_t Parcel::writeUtf8AsUtf16(const std::optional<std::string>& s) {
    return s ? writeUtf8AsUtf16(*s) : writeInt32(kNullIndex);
}

// Yields the text without copying where it can: the view points into the parcel's data if that is
// aligned, otherwise into `scratch`. The caller must keep both alive and unchanged while it uses
// the view. A null string gives an empty optional and OK.
status_t Parcel::readUtf16Units(std::optional<std::u16string_view>* units, std::u16string* scratch) const {
    Rewind rewind(*this);
    int32_t len;
    status_t err = readLength(sizeof(char16_t), &len);
    if (err != OK) return rewind(err);
    if (len == kNullIndex) {
        units->reset();
        return OK;
    }
    const size_t count = static_cast<size_t>(len);
    const uint8_t* p = take(count * sizeof(char16_t));
    // readLength has checked the elements against what is left, but taking the bytes can still
    // fail and is checked separately.
    if (!p) return rewind(NOT_ENOUGH_DATA);
    if (reinterpret_cast<uintptr_t>(p) % alignof(char16_t) == 0) {
        *units = std::u16string_view(reinterpret_cast<const char16_t*>(p), count);
    } else {
        scratch->resize(count);
        std::memcpy(scratch->data(), p, count * sizeof(char16_t));
        *units = *scratch;
    }
    return OK;
}

status_t Parcel::readUtf8FromUtf16(std::optional<std::string>* s) const {
    // readUtf16Units restores the position only for its own failures. This guard covers text that
    // was read well but does not convert.
    Rewind rewind(*this);
    std::optional<std::u16string_view> units;
    std::u16string scratch;
    status_t err = readUtf16Units(&units, &scratch);
    if (err != OK) return rewind(err);
    if (!units) {
        s->reset();
        return OK;
    }
    std::string text;
    // Strict, unlike the String8 constructor: an unpaired surrogate fails the read instead of
    // becoming U+FFFD.
    if (!unicode::utf16ToUtf8(*units, &text)) return rewind(BAD_VALUE);
    *s = std::move(text);
    return OK;
}

status_t Parcel::readUtf8FromUtf16(std::string* s) const {
    Rewind rewind(*this);
    std::optional<std::string> value;
    status_t err = readUtf8FromUtf16(&value);
    if (err == OK && !value) err = UNEXPECTED_NULL;
    if (err == OK) *s = std::move(*value);
    return rewind(err);
}

status_t Parcel::writeInterfaceToken(const String16& interface) { return writeString16(interface); }

bool Parcel::enforceInterface(const String16& interface) const {
    String16 token;
    // The token is consumed even when it differs, so the arguments behind it are next to be read.
    // It must therefore be checked before them, in the order it was written.
    return readString16(&token) == OK && token == interface;
}

bool Parcel::checkInterface(IBinder* binder) const {
    return binder != nullptr && enforceInterface(binder->getInterfaceDescriptor());
}

binder::Status Parcel::enforceNoDataAvail() const {
    const size_t left = dataAvail();
    if (left == 0) return binder::Status::ok();
    // The leftover is reported as an exception that can go into a reply, not as a transport
    // status.
    return binder::Status::fromExceptionCode(
        binder::Status::EX_BAD_PARCELABLE,
        String8("Parcel data not fully consumed, unread size: " + std::to_string(left)));
}

status_t Parcel::writeNoException() { return binder::Status::ok().writeToParcel(this); }

// Vectors: int32 count (-1 for null), then the elements; bytes are packed and padded to 4,
// booleans take 4 bytes each like single booleans.
template <typename T>
status_t Parcel::writeVector(const T* p, size_t n) {
    // Keeps the byte size within int32: for 8-byte elements the limit is 2147483647 / 8 =
    // 268435455. Five single bytes take 4 for the count, 5 of data and 3 of padding, 12 in all.
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()) / sizeof(T)) return BAD_VALUE;
    writeInt32(static_cast<int32_t>(n));
    return writeRaw(p, n * sizeof(T));
}

template <typename T>
status_t Parcel::readVector(std::vector<T>* v) const {
    Rewind rewind(*this);
    int32_t count;
    status_t err = readLength(sizeof(T), &count);
    if (err != OK) return rewind(err);
    // This form has no way to express an absent vector, so -1 is an error here; the optional
    // readers catch it before they get this far.
    if (count == kNullIndex) return rewind(UNEXPECTED_NULL);
    const uint8_t* p = take(static_cast<size_t>(count) * sizeof(T));
    if (!p) return rewind(NOT_ENOUGH_DATA);
    // Allocation waits until the bytes are known to be there, so a false count cannot cause a
    // large one.
    v->resize(static_cast<size_t>(count));
    if (count) std::memcpy(v->data(), p, v->size() * sizeof(T));
    return OK;
}

status_t Parcel::writeByteVector(const std::vector<uint8_t>& v) { return writeVector(v.data(), v.size()); }
status_t Parcel::writeByteVector(const std::vector<int8_t>& v) { return writeVector(v.data(), v.size()); }
status_t Parcel::writeByteVector(const std::optional<std::vector<uint8_t>>& v) {
    return v ? writeByteVector(*v) : writeInt32(kNullIndex);
}
status_t Parcel::writeInt32Vector(const std::vector<int32_t>& v) { return writeVector(v.data(), v.size()); }
status_t Parcel::writeInt32Vector(const std::optional<std::vector<int32_t>>& v) {
    return v ? writeInt32Vector(*v) : writeInt32(kNullIndex);
}
status_t Parcel::writeInt64Vector(const std::vector<int64_t>& v) { return writeVector(v.data(), v.size()); }
status_t Parcel::writeInt64Vector(const std::optional<std::vector<int64_t>>& v) {
    return v ? writeInt64Vector(*v) : writeInt32(kNullIndex);
}
status_t Parcel::writeFloatVector(const std::vector<float>& v) { return writeVector(v.data(), v.size()); }
status_t Parcel::writeDoubleVector(const std::vector<double>& v) { return writeVector(v.data(), v.size()); }

status_t Parcel::writeBoolVector(const std::vector<bool>& v) {
    // vector<bool> packs its elements and has no plain array to copy from, so each is widened to a
    // word first. Three booleans take 4 + 3 * 4 = 16 bytes.
    std::vector<int32_t> words(v.begin(), v.end());
    return writeVector(words.data(), words.size());
}

status_t Parcel::writeString16Vector(const std::vector<String16>& v) {
    if (v.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return BAD_VALUE;
    status_t err = writeInt32(static_cast<int32_t>(v.size()));
    // Elements carry their own lengths, so they are written one by one, and the first failure ends
    // the loop.
    for (size_t i = 0; err == OK && i < v.size(); ++i) err = writeString16(v[i]);
    return err;
}

status_t Parcel::readByteVector(std::vector<uint8_t>* v) const { return readVector(v); }
status_t Parcel::readByteVector(std::vector<int8_t>* v) const { return readVector(v); }
status_t Parcel::readInt32Vector(std::vector<int32_t>* v) const { return readVector(v); }
status_t Parcel::readInt64Vector(std::vector<int64_t>* v) const { return readVector(v); }
status_t Parcel::readFloatVector(std::vector<float>* v) const { return readVector(v); }
status_t Parcel::readDoubleVector(std::vector<double>* v) const { return readVector(v); }

namespace {
// The nullable form of a vector reader: -1 is an absent vector.
template <typename T, typename Read>
status_t readOptional(const Parcel& p, std::optional<std::vector<T>>* v, Read read) {
    const size_t start = p.dataPosition();
    int32_t count;
    status_t err = p.readInt32(&count);
    if (err != OK) return err;
    if (count == -1) {
        v->reset();
        return OK;
    }
    // The count was only peeked at; the reader expects to start from it and reads it again.
    p.setDataPosition(start);
    std::vector<T> value;
    err = read(&value);
    // The result goes to the caller only after a full read, so a failure leaves `*v` as it was.
    if (err == OK) *v = std::move(value);
    return err;
}
}  // namespace

status_t Parcel::readByteVector(std::optional<std::vector<uint8_t>>* v) const {
    return readOptional(*this, v, [this](std::vector<uint8_t>* out) { return readVector(out); });
}
status_t Parcel::readInt32Vector(std::optional<std::vector<int32_t>>* v) const {
    return readOptional(*this, v, [this](std::vector<int32_t>* out) { return readVector(out); });
}
status_t Parcel::readInt64Vector(std::optional<std::vector<int64_t>>* v) const {
    return readOptional(*this, v, [this](std::vector<int64_t>* out) { return readVector(out); });
}

status_t Parcel::readBoolVector(std::vector<bool>* v) const {
    std::vector<int32_t> words;
    status_t err = readVector(&words);
    // Any word other than 0 becomes true.
    if (err == OK) v->assign(words.begin(), words.end());
    return err;
}

status_t Parcel::readString16Vector(std::vector<String16>* v) const {
    Rewind rewind(*this);
    int32_t count;
    // Every element takes at least its length word.
    status_t err = readLength(sizeof(int32_t), &count);
    // The count is bounded by the length words alone: with 40 bytes left, at most 40 / 4 = 10
    // strings are accepted, whatever their text needs.
    if (err != OK) return rewind(err);
    if (count == kNullIndex) return rewind(UNEXPECTED_NULL);
    std::vector<String16> out(static_cast<size_t>(count));
    // Strings are read into a local vector, so one null or broken element fails the whole read and
    // leaves the caller's vector alone.
    for (auto& s : out)
        if ((err = readString16(&s)) != OK) return rewind(err);
    *v = std::move(out);
    return OK;
}

status_t Parcel::writeParcelable(const Parcelable& p) {
    // The word 1 says that an object follows; readParcelable takes 0 as null and then reads no
    // fields.
    status_t err = writeInt32(1);
    return err == OK ? p.writeToParcel(this) : err;
}

status_t Parcel::readParcelable(Parcelable* p) const {
    int32_t present;
    status_t err = readInt32(&present);
    if (err != OK) return err;
    if (present == 0) return UNEXPECTED_NULL;
    return p->readFromParcel(this);
}

// Objects: the kind word and the index of the entry in its table (-1 for a null binder).
status_t Parcel::readObject(uint32_t kind, int32_t* index) const {
    Rewind rewind(*this);
    uint32_t found;
    status_t err = readUint32(&found);
    if (err == OK) err = readInt32(index);
    if (err != OK) return rewind(err);
    if (found != kind) return rewind(BAD_TYPE);
    const size_t entries = kind == kObjectBinder ? mMessage.binders.size() : mMessage.fds.size();
    const bool nullable = kind == kObjectBinder;
    // The index comes from the sender and is used unchecked by the callers, so it must be in range
    // here. With two binders in the table, 0, 1 and -1 pass and 2 gives BAD_VALUE; for a
    // descriptor -1 is refused too.
    if ((*index == kNullIndex && nullable) || (*index >= 0 && static_cast<size_t>(*index) < entries)) return OK;
    return rewind(BAD_VALUE);
}

status_t Parcel::writeStrongBinder(const sp<IBinder>& binder) {
    platform::ipc::BinderRef ref;
    if (binder != nullptr) {
        // A local object travels as its node and a proxy as the remote behind it, so the proxy
        // object itself is never sent.
        if (BBinder* local = binder->localBinder()) ref.node = local;
        else if (BpBinder* proxy = binder->remoteBinder()) ref.remote = proxy->remote();
        else return BAD_TYPE;
    }
    // A null binder takes no table entry, only the kind word and -1.
    if (ref.is_null()) {
        status_t err = writeUint32(kObjectBinder);
        return err == OK ? writeInt32(kNullIndex) : err;
    }
    // The size before the push is the index of the new entry.
    const size_t index = mMessage.binders.size();
    if (index > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return NO_MEMORY;
    mMessage.binders.push_back(std::move(ref));
    status_t err = writeUint32(kObjectBinder);
    return err == OK ? writeInt32(static_cast<int32_t>(index)) : err;
}

status_t Parcel::readNullableStrongBinder(sp<IBinder>* binder) const {
    int32_t index;
    status_t err = readObject(kObjectBinder, &index);
    if (err != OK) return err;
    if (index == kNullIndex) {
        binder->clear();
        return OK;
    }
    // The entry stays in the table, so going back to an earlier position can read the same binder
    // again.
    const platform::ipc::BinderRef& ref = mMessage.binders[static_cast<size_t>(index)];
    if (ref.node) {
        // A node of this process that is not a native binder (a HIDL object, say) is refused.
        auto* local = dynamic_cast<BBinder*>(ref.node.get());
        if (!local) return BAD_TYPE;
        *binder = sp<IBinder>(local);
    } else if (ref.remote) {
        *binder = BpBinder::create(ref.remote);
    } else {
        binder->clear();
    }
    return OK;
}

status_t Parcel::readStrongBinder(sp<IBinder>* binder) const {
    Rewind rewind(*this);
    status_t err = readNullableStrongBinder(binder);
    // An entry that yields no binder is refused along with the null index. `*binder` has been
    // changed by then, though the position goes back.
    if (err == OK && *binder == nullptr) err = UNEXPECTED_NULL;
    return rewind(err);
}

sp<IBinder> Parcel::readStrongBinder() const {
    sp<IBinder> binder;
    // The status is dropped: a null result can mean a null binder or a failed read.
    readNullableStrongBinder(&binder);
    return binder;
}

status_t Parcel::writeFileDescriptor(int fd, bool takeOwnership) {
    if (fd < 0) return BAD_VALUE;
    const size_t index = mMessage.fds.size();
    if (index > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return NO_MEMORY;
    // With `takeOwnership` false the entry only refers to the descriptor, which the caller must
    // then keep open while the parcel uses it.
    mMessage.fds.emplace_back(fd, takeOwnership);
    status_t err = writeUint32(kObjectFd);
    return err == OK ? writeInt32(static_cast<int32_t>(index)) : err;
}

status_t Parcel::writeDupFileDescriptor(int fd) {
    // The duplicate is closed on exec and belongs to the parcel, so the caller may close its own
    // descriptor at once.
    const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return -errno;
    return writeFileDescriptor(dup, true);
}

status_t Parcel::readFileDescriptor(int* fd) const {
    int32_t index;
    status_t err = readObject(kObjectFd, &index);
    // The entry remains in the parcel's table and no ownership passes to the caller, who must
    // duplicate the descriptor to keep it beyond the parcel.
    if (err == OK) *fd = mMessage.fds[static_cast<size_t>(index)].get();
    return err;
}

int Parcel::readFileDescriptor() const {
    int fd = -1;
    return readFileDescriptor(&fd) == OK ? fd : -1;
}

}  // namespace android
