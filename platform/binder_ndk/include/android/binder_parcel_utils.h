// Typed parcel I/O for generated code: AParcel_writeData / AParcel_readData pick the runtime
// call for a C++ value (scalars, enumerations, strings, binders, interfaces, descriptors,
// parcelables, holders, vectors and optional values of these), and
// AParcel_writeNullableData / AParcel_readNullableData do the same where absence is allowed.
//
// Wire forms: a parcelable is int32 1 then its own encoding (0 when an optional one is absent);
// a vector is a count (-1 when an optional one is absent) then its elements, packed for bytes,
// one word per boolean or character, and each parcelable as above.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcelable_utils.h>

#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace ndk {

namespace parcel_detail {

// Matches a plain std::vector and nothing wrapped around it: an optional vector answers false here
// and true in IsOptional, so the read and write branches can tell the two apart.
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
// Selects the forms where absence is legal. It is asked both of a whole value and of a vector's
// element type, and in readVector of the output container itself.
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
// Interface pointers are recognised by being shared pointers; their pointee type must then supply
// static writeToParcel and readFromParcel functions, which AParcel_writeData and AParcel_readData
// call.
template <typename T>
struct IsSharedPtr : std::false_type {};
template <typename T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

// A generated parcelable, union or holder: it writes and reads itself.
template <typename T>
concept SelfParceling = requires(const T& c, T& m, AParcel* out, const AParcel* in) {
    { c.writeToParcel(out) } -> std::same_as<binder_status_t>;
    { m.readFromParcel(in) } -> std::same_as<binder_status_t>;
};

// Elements a vector carries through the parcelable-array call.
template <typename T>
concept ObjectElement = SelfParceling<T> || IsOptional<T>::value || IsSharedPtr<T>::value ||
                        std::is_same_v<T, SpAIBinder> || std::is_same_v<T, ScopedFileDescriptor> ||
                        IsVector<T>::value;

// The largest element count a vector is sized to; the runtime has checked any count against
// the bytes left already.
constexpr int32_t kMaxElements = int32_t{1} << 30;

// Counts travel as int32 and -1 means null, so a size above 2147483647 is refused instead of
// converted: 4294967295 would otherwise turn into -1 and read back as an absent value. On false
// `*length` is not set.
inline bool sizeToLength(size_t size, int32_t* length) {
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
    *length = static_cast<int32_t>(size);
    return true;
}

}  // namespace parcel_detail

// Sizes a std::vector<T> (`vectorData`) for a non-null array of `length` elements. A negative
// length (a null array) or one of 2^30 or more fails the read.
template <typename T>
static inline bool AParcel_stdVectorAllocator(void* vectorData, int32_t length, T** outBuffer) {
    // The upper bound is exclusive: 1073741823 elements pass and 1073741824 fail. The test comes
    // before the resize, so a refused length leaves the vector as it was.
    if (length < 0 || length >= parcel_detail::kMaxElements) return false;
    // The cast from void* is unchecked; the caller must pass a std::vector of exactly this T.
    auto* vec = static_cast<std::vector<T>*>(vectorData);
    // Elements already in a reused vector survive up to the new length until the read overwrites
    // them, whereas the optional form below builds a new vector.
    vec->resize(static_cast<size_t>(length));
    // std::vector<bool> packs its bits and has no bool storage to point at, so for bool the buffer
    // is left alone and the elements are set by index.
    if constexpr (!std::is_same_v<T, bool>) {
        // Callers that fill elements one at a time pass a null outBuffer. For a length of 0 data()
        // may itself be null, so success is told by the return value, not by the pointer.
        if (outBuffer) *outBuffer = vec->data();
    }
    return true;
}

// The same for an optional vector: a null array leaves it empty.
template <typename T>
static inline bool AParcel_nullableStdVectorAllocator(void* vectorData, int32_t length, T** outBuffer) {
    // Here vectorData must point to the optional, not to the vector inside it; handing over the
    // wrong one would still compile.
    auto* vec = static_cast<std::optional<std::vector<T>>*>(vectorData);
    // Just -1 stands for a null array. Other negative lengths, such as -2, fall through to the
    // range check and fail the read.
    if (length == -1) {
        vec->reset();
        if (outBuffer) *outBuffer = nullptr;
        return true;
    }
    if (length < 0 || length >= parcel_detail::kMaxElements) return false;
    // Replaces whatever vector was held with one of `length` value-initialised elements, so
    // nothing from an earlier read remains.
    vec->emplace(static_cast<size_t>(length));
    if constexpr (!std::is_same_v<T, bool>) {
        if (outBuffer) *outBuffer = (*vec)->data();
    }
    return true;
}

// These four are declared ahead because the recursion runs both ways: the vector helpers below
// call them for an element, and their definitions call the vector helpers. A vector of vectors
// goes round this loop once per level.
template <typename T>
binder_status_t AParcel_writeData(AParcel* parcel, const T& value);
template <typename T>
binder_status_t AParcel_readData(const AParcel* parcel, T* value);
template <typename T>
binder_status_t AParcel_writeNullableData(AParcel* parcel, const T& value);
template <typename T>
binder_status_t AParcel_readNullableData(const AParcel* parcel, T* value);

namespace parcel_detail {

// Arrays of scalars go through the runtime's typed array calls on the vector's storage; W is
// the wire element the runtime takes for T.
template <typename W, typename T>
binder_status_t writeScalarArray(AParcel* parcel, const T* data, int32_t length) {
    // W has the same width as T, so unsigned and enumeration elements can share the signed call of
    // their size by viewing the vector's storage as W. A vector of uint32_t, for example, goes out
    // through the int32 array call with its bits unchanged.
    if constexpr (std::is_same_v<W, int8_t>) return AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(data), length);
    else if constexpr (std::is_same_v<W, int32_t>) return AParcel_writeInt32Array(parcel, reinterpret_cast<const int32_t*>(data), length);
    else if constexpr (std::is_same_v<W, int64_t>) return AParcel_writeInt64Array(parcel, reinterpret_cast<const int64_t*>(data), length);
    else if constexpr (std::is_same_v<W, float>) return AParcel_writeFloatArray(parcel, data, length);
    else if constexpr (std::is_same_v<W, double>) return AParcel_writeDoubleArray(parcel, data, length);
    else return AParcel_writeCharArray(parcel, data, length);
}

// V is the vector or the optional vector that receives the data. The runtime gets it as an opaque
// pointer and passes it back to `allocate`, which sizes it and returns its storage to be filled in
// place.
template <typename W, typename T, typename V>
binder_status_t readScalarArray(const AParcel* parcel, V* vec) {
    // It captures nothing, as it must to convert to the runtime's C function pointer; everything
    // it needs comes through `d` and the template parameters.
    auto allocate = [](void* d, int32_t n, W** out) -> bool {
        // Starts as null so that `*out` has a defined value even when the allocator refuses the
        // length and never sets it.
        T* buffer = nullptr;
        bool ok;
        // The container type decides whether a null array is accepted: an optional is emptied, a
        // plain vector fails the read.
        if constexpr (IsOptional<V>::value) ok = AParcel_nullableStdVectorAllocator<T>(d, n, &buffer);
        else ok = AParcel_stdVectorAllocator<T>(d, n, &buffer);
        *out = reinterpret_cast<W*>(buffer);
        return ok;
    };
    if constexpr (std::is_same_v<W, int8_t>) return AParcel_readByteArray(parcel, vec, allocate);
    else if constexpr (std::is_same_v<W, int32_t>) return AParcel_readInt32Array(parcel, vec, allocate);
    else if constexpr (std::is_same_v<W, int64_t>) return AParcel_readInt64Array(parcel, vec, allocate);
    else if constexpr (std::is_same_v<W, float>) return AParcel_readFloatArray(parcel, vec, allocate);
    else if constexpr (std::is_same_v<W, double>) return AParcel_readDoubleArray(parcel, vec, allocate);
    else return AParcel_readCharArray(parcel, vec, allocate);
}

// The wire element of a scalar array element type, or void when T is not one.
template <typename T>
constexpr auto scalarWire() {
    // Used for its return type alone. An enumeration recurses to its underlying type, so one based
    // on uint8_t yields int8_t. Types without a scalar array form, among them bool and
    // std::string, reach the bare return and yield void, which sends writeVector and readVector on
    // to their other branches.
    if constexpr (std::is_enum_v<T>) return scalarWire<std::underlying_type_t<T>>();
    else if constexpr (std::is_same_v<T, int8_t> || std::is_same_v<T, uint8_t>) return int8_t{};
    else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t>) return int32_t{};
    else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) return int64_t{};
    else if constexpr (std::is_same_v<T, float>) return float{};
    else if constexpr (std::is_same_v<T, double>) return double{};
    else if constexpr (std::is_same_v<T, char16_t>) return char16_t{};
    else return;
}
template <typename T>
using ScalarWire = decltype(scalarWire<T>());

template <typename T>
binder_status_t writeVector(AParcel* parcel, const std::vector<T>& v) {
    int32_t length;
    // Checked before the parcel is touched, so an oversized vector fails without leaving a partial
    // array behind.
    if (!sizeToLength(v.size(), &length)) return STATUS_BAD_VALUE;
    if constexpr (!std::is_void_v<ScalarWire<T>>) {
        return writeScalarArray<ScalarWire<T>>(parcel, v.data(), length);
    } else if constexpr (std::is_same_v<T, bool>) {
        // The vector itself is passed as the opaque array, since packed bits offer no bool
        // pointer; the getter unpacks one element per call.
        return AParcel_writeBoolArray(parcel, &v, length, [](const void* d, size_t i) {
            return static_cast<bool>((*static_cast<const std::vector<bool>*>(d))[i]);
        });
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>) {
        // The getter reports length and pointer separately, which keeps an empty string (0 and a
        // valid pointer) distinct from an absent optional one (-1 and null).
        return AParcel_writeStringArray(parcel, &v, length, [](const void* d, size_t i, int32_t* n) -> const char* {
            const T& s = (*static_cast<const std::vector<T>*>(d))[i];
            if constexpr (std::is_same_v<T, std::string>) {
                *n = static_cast<int32_t>(s.size());
                return s.c_str();
            } else {
                *n = s ? static_cast<int32_t>(s->size()) : -1;
                return s ? s->c_str() : nullptr;
            }
        });
    } else {
        // Stops the build for an element type that none of the branches can carry, rather than
        // letting it fail inside the callback.
        static_assert(ObjectElement<T>, "no wire form for this element type");
        return AParcel_writeParcelableArray(parcel, &v, length, [](AParcel* p, const void* d, size_t i) {
            const T& element = (*static_cast<const std::vector<T>*>(d))[i];
            // Absence is allowed per element only for optionals and shared pointers. Elements of
            // type SpAIBinder or ScopedFileDescriptor take the strict path, so an empty one yields
            // STATUS_UNEXPECTED_NULL.
            if constexpr (IsOptional<T>::value || IsSharedPtr<T>::value) return AParcel_writeNullableData(p, element);
            else return AParcel_writeData(p, element);
        });
    }
}

// V is std::vector<T> or std::optional<std::vector<T>>.
template <typename T, typename V>
binder_status_t readVector(const AParcel* parcel, V* out) {
    // Being a compile-time constant, this can be used inside the lambdas below without a capture,
    // which keeps them convertible to C callbacks.
    constexpr bool kNullable = IsOptional<V>::value;
    if constexpr (!std::is_void_v<ScalarWire<T>>) {
        return readScalarArray<ScalarWire<T>, T>(parcel, out);
    } else if constexpr (std::is_same_v<T, bool>) {
        return AParcel_readBoolArray(
            parcel, out,
            [](void* d, int32_t n) {
                return kNullable ? AParcel_nullableStdVectorAllocator<bool>(d, n, nullptr)
                                 : AParcel_stdVectorAllocator<bool>(d, n, nullptr);
            },
            [](void* d, size_t i, bool value) {
                // The setter relies on the allocator having run first: for an optional output the
                // vector exists only after it was emplaced there. The double dereference goes from
                // pointer to optional to vector.
                auto* v = static_cast<V*>(d);
                if constexpr (kNullable) (**v)[i] = value;
                else (*v)[i] = value;
            });
    } else {
        // Passes no outBuffer because strings and objects are not filled as one block; the element
        // callback below finds its own slot by index.
        auto allocate = [](void* d, int32_t n) {
            return kNullable ? AParcel_nullableStdVectorAllocator<T>(d, n, nullptr)
                             : AParcel_stdVectorAllocator<T>(d, n, nullptr);
        };
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>) {
            return AParcel_readStringArray(parcel, out, allocate, [](void* d, size_t i, int32_t n, char** b) -> bool {
                auto* v = static_cast<V*>(d);
                T* e;
                if constexpr (kNullable) e = &(**v)[i];
                else e = &(*v)[i];
                T& s = *e;
                // `n` counts the terminating zero, so even an empty string arrives as 1 and
                // anything lower means null.
                if (n < 1) {
                    // A null element cannot be represented in a vector of plain strings, so it
                    // fails the read; an optional element is emptied instead.
                    if constexpr (std::is_same_v<T, std::string>) return false;
                    else {
                        s.reset();
                        return true;
                    }
                } else {
                    std::string* text;
                    if constexpr (std::is_same_v<T, std::string>) text = &s;
                    else text = &s.emplace();
                    // For "abc" `n` is 4 and the string is sized to 3; the reader's fourth byte,
                    // the zero, lands on the terminator std::string keeps after its text.
                    text->resize(static_cast<size_t>(n) - 1);
                    *b = text->data();
                    return true;
                }
            });
        } else {
            static_assert(ObjectElement<T>, "no wire form for this element type");
            return AParcel_readParcelableArray(parcel, out, allocate, [](const AParcel* p, void* d, size_t i) {
                auto* v = static_cast<V*>(d);
                T* e;
                if constexpr (kNullable) e = &(**v)[i];
                else e = &(*v)[i];
                // Must make the same choice as the element writer in writeVector, as the two
                // decide together whether an absent element is legal.
                if constexpr (IsOptional<T>::value || IsSharedPtr<T>::value) return AParcel_readNullableData(p, e);
                else return AParcel_readData(p, e);
            });
        }
    }
}

inline bool stringAllocator(void* d, int32_t n, char** b) {
    if (n < 1) return false;  // a null string where one is required
    auto* s = static_cast<std::string*>(d);
    // An empty string arrives with `n` equal to 1: the size becomes 0 and the single zero byte
    // goes onto the string's own terminator.
    s->resize(static_cast<size_t>(n) - 1);
    *b = s->data();
    return true;
}

// Serves optional strings. A null string empties the value and still returns true, leaving `*b`
// unset because there is no text to store.
inline bool nullableStringAllocator(void* d, int32_t n, char** b) {
    auto* s = static_cast<std::optional<std::string>*>(d);
    if (n < 1) {
        s->reset();
        return true;
    }
    // Any text held before is replaced by `n` - 1 zero characters, which the runtime then
    // overwrites through `*b`.
    s->emplace(static_cast<size_t>(n) - 1, '\0');
    *b = (*s)->data();
    return true;
}

}  // namespace parcel_detail

// The branch is chosen at compile time by exact type, and the order matters at the end: what
// matches none of the named types or wrappers is taken for a self-parceling object. This is the
// strict form, so an empty binder or descriptor is an error rather than a null on the wire.
template <typename T>
binder_status_t AParcel_writeData(AParcel* parcel, const T& value) {
    using namespace parcel_detail;
    if constexpr (std::is_same_v<T, bool>) return AParcel_writeBool(parcel, value);
    else if constexpr (std::is_same_v<T, int8_t>) return AParcel_writeByte(parcel, value);
    else if constexpr (std::is_same_v<T, char16_t>) return AParcel_writeChar(parcel, value);
    else if constexpr (std::is_same_v<T, int32_t>) return AParcel_writeInt32(parcel, value);
    else if constexpr (std::is_same_v<T, uint32_t>) return AParcel_writeUint32(parcel, value);
    else if constexpr (std::is_same_v<T, int64_t>) return AParcel_writeInt64(parcel, value);
    else if constexpr (std::is_same_v<T, uint64_t>) return AParcel_writeUint64(parcel, value);
    else if constexpr (std::is_same_v<T, float>) return AParcel_writeFloat(parcel, value);
    else if constexpr (std::is_same_v<T, double>) return AParcel_writeDouble(parcel, value);
    else if constexpr (std::is_enum_v<T>) return AParcel_writeData(parcel, static_cast<std::underlying_type_t<T>>(value));
    else if constexpr (std::is_same_v<T, std::string>) {
        int32_t length;
        // The length is passed along explicitly, so the text's extent does not depend on finding a
        // zero byte.
        if (!sizeToLength(value.size(), &length)) return STATUS_BAD_VALUE;
        return AParcel_writeString(parcel, value.c_str(), length);
    } else if constexpr (std::is_same_v<T, SpAIBinder>) {
        // Refused before writing, so the parcel gains nothing. AParcel_writeNullableData is the
        // call that accepts a null binder.
        if (value.get() == nullptr) return STATUS_UNEXPECTED_NULL;
        return AParcel_writeStrongBinder(parcel, value.get());
    } else if constexpr (std::is_same_v<T, ScopedFileDescriptor>) {
        // A negative descriptor means none is held. The runtime duplicates the one it is given, so
        // `value` keeps its own.
        if (value.get() < 0) return STATUS_UNEXPECTED_NULL;
        return AParcel_writeParcelFileDescriptor(parcel, value.get());
    } else if constexpr (IsSharedPtr<T>::value) {
        // Interfaces travel as their binder; an empty pointer as a null binder.
        return T::element_type::writeToParcel(parcel, value);
    } else if constexpr (IsVector<T>::value) {
        return writeVector(parcel, value);
    } else if constexpr (IsOptional<T>::value) {
        // An optional carries its own absence, so the strict and the nullable calls give the same
        // bytes for it.
        return AParcel_writeNullableData(parcel, value);
    } else {
        static_assert(SelfParceling<T>, "no wire form for this type");
        binder_status_t status = AParcel_writeInt32(parcel, 1);  // present
        // The object's encoding follows only if the presence word was written; otherwise that
        // first error is returned.
        return status == STATUS_OK ? value.writeToParcel(parcel) : status;
    }
}

// Reads back what AParcel_writeData wrote, so a branch changed in one must be changed in the other
// or the read position drifts for everything after it.
template <typename T>
binder_status_t AParcel_readData(const AParcel* parcel, T* value) {
    using namespace parcel_detail;
    if constexpr (std::is_same_v<T, bool>) return AParcel_readBool(parcel, value);
    else if constexpr (std::is_same_v<T, int8_t>) return AParcel_readByte(parcel, value);
    else if constexpr (std::is_same_v<T, char16_t>) return AParcel_readChar(parcel, value);
    else if constexpr (std::is_same_v<T, int32_t>) return AParcel_readInt32(parcel, value);
    else if constexpr (std::is_same_v<T, uint32_t>) return AParcel_readUint32(parcel, value);
    else if constexpr (std::is_same_v<T, int64_t>) return AParcel_readInt64(parcel, value);
    else if constexpr (std::is_same_v<T, uint64_t>) return AParcel_readUint64(parcel, value);
    else if constexpr (std::is_same_v<T, float>) return AParcel_readFloat(parcel, value);
    else if constexpr (std::is_same_v<T, double>) return AParcel_readDouble(parcel, value);
    else if constexpr (std::is_enum_v<T>) {
        // Read into a local first, so a failed read leaves `*value` alone. The number is not
        // compared with the enumerators; one that the enumeration does not name is passed on as
        // read.
        std::underlying_type_t<T> raw;
        binder_status_t status = AParcel_readData(parcel, &raw);
        if (status == STATUS_OK) *value = static_cast<T>(raw);
        return status;
    } else if constexpr (std::is_same_v<T, std::string>) {
        // The string goes through as an opaque pointer that stringAllocator casts back, so
        // allocator and value type must be kept in step.
        return AParcel_readString(parcel, value, stringAllocator);
    } else if constexpr (std::is_same_v<T, SpAIBinder>) {
        AIBinder* binder = nullptr;
        binder_status_t status = AParcel_readStrongBinder(parcel, &binder);
        if (status != STATUS_OK) return status;
        // The read returned a reference that this function owns, and it is passed to `value`
        // before the null test. A null binder therefore reports STATUS_UNEXPECTED_NULL with
        // `value` already set to null.
        value->set(binder);
        return binder ? STATUS_OK : STATUS_UNEXPECTED_NULL;
    } else if constexpr (std::is_same_v<T, ScopedFileDescriptor>) {
        int fd = -1;
        binder_status_t status = AParcel_readParcelFileDescriptor(parcel, &fd);
        if (status != STATUS_OK) return status;
        // As with binders, the result is stored first: when no descriptor was sent, `value` is set
        // to -1 and the call still fails.
        value->set(fd);
        return fd >= 0 ? STATUS_OK : STATUS_UNEXPECTED_NULL;
    } else if constexpr (IsSharedPtr<T>::value) {
        // The nullable read also ends here for shared pointers, so how a null interface is treated
        // is up to the interface's own reader.
        return T::element_type::readFromParcel(parcel, value);
    } else if constexpr (IsVector<T>::value) {
        return readVector<typename T::value_type>(parcel, value);
    } else if constexpr (IsOptional<T>::value) {
        return AParcel_readNullableData(parcel, value);
    } else {
        static_assert(SelfParceling<T>, "no wire form for this type");
        int32_t present;
        binder_status_t status = AParcel_readInt32(parcel, &present);
        if (status != STATUS_OK) return status;
        // Any nonzero word counts as present, though the writer uses 1. Zero is an error here,
        // while an optional of the same type would take it as absent.
        if (present == 0) return STATUS_UNEXPECTED_NULL;
        return value->readFromParcel(parcel);
    }
}

// Optionals, binders and descriptors get special treatment; other types fall through to
// AParcel_writeData, which means calling this for a plain string or parcelable does not make it
// nullable.
template <typename T>
binder_status_t AParcel_writeNullableData(AParcel* parcel, const T& value) {
    using namespace parcel_detail;
    if constexpr (IsOptional<T>::value) {
        using U = typename T::value_type;
        if (!value) {
            // Each kind of value has its own mark of absence, and it must be the one the matching
            // reader looks for: a string or vector shows -1 where its length would stand, an
            // object 0 where its presence word would.
            if constexpr (std::is_same_v<U, std::string>) return AParcel_writeString(parcel, nullptr, -1);
            else if constexpr (IsVector<U>::value) return AParcel_writeInt32(parcel, -1);
            else return AParcel_writeInt32(parcel, 0);  // an absent parcelable
        }
        // A present optional is written exactly like the plain type, so an optional parcelable
        // gets its presence word of 1 from that call.
        return AParcel_writeData(parcel, *value);
    } else if constexpr (std::is_same_v<T, SpAIBinder>) {
        // No null test here, unlike the strict form: a null binder is written as such.
        return AParcel_writeStrongBinder(parcel, value.get());
    } else if constexpr (std::is_same_v<T, ScopedFileDescriptor>) {
        return AParcel_writeParcelFileDescriptor(parcel, value.get());
    } else {
        return AParcel_writeData(parcel, value);
    }
}

template <typename T>
binder_status_t AParcel_readNullableData(const AParcel* parcel, T* value) {
    using namespace parcel_detail;
    if constexpr (IsOptional<T>::value) {
        using U = typename T::value_type;
        if constexpr (std::is_same_v<U, std::string>) {
            return AParcel_readString(parcel, value, nullableStringAllocator);
        } else if constexpr (IsVector<U>::value) {
            // The whole optional is handed on, not the vector in it, so readVector deduces an
            // optional output and picks the allocators that accept a count of -1.
            return readVector<typename U::value_type>(parcel, value);
        } else {
            int32_t present;
            binder_status_t status = AParcel_readInt32(parcel, &present);
            if (status != STATUS_OK) return status;
            if (present == 0) {
                // Clears any object left from an earlier read, so a reused variable cannot show
                // stale data as present.
                value->reset();
                return STATUS_OK;
            }
            // An object already held is kept and read into; a new one is made only when the
            // optional is empty.
            if (!*value) value->emplace();
            // The presence word has been consumed above, so the object is read directly; going
            // through AParcel_readData would take the first word of its encoding for a second
            // presence word. If this read fails, the optional stays engaged.
            return (*value)->readFromParcel(parcel);
        }
    } else if constexpr (std::is_same_v<T, SpAIBinder>) {
        AIBinder* binder = nullptr;
        binder_status_t status = AParcel_readStrongBinder(parcel, &binder);
        // Null is a valid result here and returns STATUS_OK; on a failed read `value` keeps what
        // it held.
        if (status == STATUS_OK) value->set(binder);
        return status;
    } else if constexpr (std::is_same_v<T, ScopedFileDescriptor>) {
        int fd = -1;
        binder_status_t status = AParcel_readParcelFileDescriptor(parcel, &fd);
        // A descriptor of -1 is stored and reported as success, so callers must test the value and
        // not just the status.
        if (status == STATUS_OK) value->set(fd);
        return status;
    } else {
        return AParcel_readData(parcel, value);
    }
}

}  // namespace ndk
