// Moving values in and out of ASN.1 integers and octet strings, static byte views and a tokenizer.
//
// 32-bit values travel as the signed reading of their bits; 64-bit values as non-negative
// integers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "der/km_asn1.h"

constexpr size_t KM_MAX_OCTET_STRING = 97280;

int asn1_get_uint32(const km_asn1_string* in, uint32_t* out);
int km_get_ASN1_INTEGER(const km_asn1_string* in, uint32_t* out);
uint32_t km_get_ASN1_INTEGER_u32(const km_asn1_string* in);
int km_get_ASN1_INTEGER_u64(const km_asn1_string* in, uint64_t* out);
km_asn1_string* km_set_ASN1_INTEGER(uint32_t value);
namespace km_asn1_detail {

// Stores a sign and a 64-bit magnitude in the minimal big-endian form (zero as one byte).
inline bool set_integer(km_asn1_string* s, bool negative, uint64_t magnitude) {
    size_t n = magnitude ? (64 - static_cast<size_t>(__builtin_clzll(magnitude)) + 7) / 8 : 1;
    km_asn1_string_set_word(s, magnitude, n);
    s->type = (negative && magnitude != 0) ? KM_V_NEG_INTEGER : KM_V_INTEGER;
    return true;
}

}  // namespace km_asn1_detail

// Stores the signed reading of `value` in an existing INTEGER or ENUMERATED value, in place
// (a small value needs no allocation). Inline: every request sets a few dozen integers (results,
// response fields, opened key parameters), and the call took longer than the setting.
inline bool km_ASN1_INTEGER_set(km_asn1_string* s, uint32_t value) {
    if (!s) return false;
    int base = s->type & ~KM_V_NEG;
    int32_t signed_value = static_cast<int32_t>(value);
    uint64_t magnitude = signed_value < 0 ? 0ull - static_cast<uint64_t>(static_cast<int64_t>(signed_value))
                                          : static_cast<uint64_t>(signed_value);
    if (!km_asn1_detail::set_integer(s, signed_value < 0, magnitude)) return false;
    if (base == KM_V_ENUMERATED) s->type = (s->type & KM_V_NEG) | KM_V_ENUMERATED;
    return true;
}
// Stores `value` in the integer at `*slot`, in place, or in a new INTEGER when there is none.
// Inline: every response sets its result and command this way.
inline bool km_ASN1_INTEGER_assign(km_asn1_string** slot, uint32_t value) {
    if (*slot) return km_ASN1_INTEGER_set(*slot, value);
    return (*slot = km_set_ASN1_INTEGER(value)) != nullptr;
}
km_asn1_string* km_set_ASN1_INTEGER_u64(uint64_t value);
// The same signed reading of the 32 bits, as an ENUMERATED value.
km_asn1_string* km_set_ASN1_ENUMERATED(uint32_t value);
bool km_ASN1_INTEGER_set_u64(km_asn1_string* in, uint64_t value);
// The number of magnitude bytes of an integer, zero counting as one byte.
size_t km_ASN1_INTEGER_magnitude_len(const km_asn1_string* in);

km_asn1_string* km_set_ASN1_OCTET_STRING(const uint8_t* bytes, size_t len);
km_asn1_string* km_ASN1_OCTET_STRING_concat(km_asn1_string* first, km_asn1_string* second);
km_asn1_string* km_ASN1_OCTET_STRING_split(km_asn1_string* in, size_t n);
int km_ASN1_OCTET_STRING_xor(km_asn1_string* target, const km_asn1_string* mask);

struct km_blob {
    const uint8_t* data;
    size_t len;
};
// Output of a byte value: a non-zero `len` is the capacity of `data`; an empty `data` asks
// for a buffer of the value's size, which the caller frees with free().
struct km_bytes {
    uint8_t* data;
    size_t len;
};
// Each returns its own static pair, valid until the next call of the same function.
const km_blob* km_blob_ref(const uint8_t* data, size_t len);
const km_blob* km_blob_ref_asn1(const km_asn1_string* s);

size_t km_span_len(const uint8_t* begin, const uint8_t* end, uint8_t c);
const uint8_t* km_next_token(const uint8_t* buf, size_t len, uint8_t delimiter, const uint8_t** token,
                             size_t* token_len);
