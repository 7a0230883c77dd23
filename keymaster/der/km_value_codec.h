// The contents octets of primitive values, shared by the record codec. Not for use outside der/.
#pragma once

#include "der/km_asn1.h"

namespace km_asn1_detail {

// The type without its sign flag. Inline, like the two below: every field of every record
// read, written or reset asks them.
inline int base_type(int vtype) { return vtype & ~KM_V_NEG; }
inline bool is_integer_like(int vtype) {
    int b = base_type(vtype);
    return b == KM_V_INTEGER || b == KM_V_ENUMERATED;
}

// value_read of a negative integer of base type `b`: rare (no request field is negative), hence
// out of line.
bool negative_integer_read(km_asn1_string* s, int b, const uint8_t* c, size_t n);
// value_read of any type but integers, enumerations and borrowed octet strings.
bool other_value_read(km_asn1_string* s, int b, km_cbs contents);

// Reads the contents of an INTEGER or ENUMERATED of base type `b`. Inline: most fields of every
// request are small integers, and a non-negative one of up to eight bytes is stored as a word.
inline bool integer_read(km_asn1_string* s, int b, const uint8_t* c, size_t n) {
    // X.690 8.3.2: at least one octet, and the first nine bits are not all equal.
    if (n == 0 || (n > 1 && ((c[0] == 0x00 && !(c[1] & 0x80)) || (c[0] == 0xFF && (c[1] & 0x80))))) {
        return false;
    }
    if (c[0] & 0x80) return negative_integer_read(s, b, c, n);
    s->type = b;
    size_t skip = (n > 1 && c[0] == 0) ? 1 : 0;
    if (n - skip <= sizeof(uint64_t)) {
        km_asn1_string_set_word(s, km_be_word(c + skip, n - skip), n - skip);
        return true;
    }
    return km_asn1_string_set(s, c + skip, n - skip);
}

// Reads primitive contents into `s` as a value of `vtype`, enforcing the DER form of each type;
// what `s` held before is released. With `borrow`, long octet strings are views of the
// (writable) bytes decoded from. After a failure `s` is still valid to release. Inline in the
// decoder's loop for integers and views, every field of an update request.
inline bool value_read(km_asn1_string* s, int vtype, km_cbs contents, bool borrow) {
    int b = base_type(vtype);
    if (b == KM_V_INTEGER || b == KM_V_ENUMERATED) return integer_read(s, b, contents.data, contents.len);
    if (borrow && b == KM_V_OCTET_STRING && contents.len >= KM_ASN1_SMALL) {
        // A view: the request's long byte strings, an operation's data among them.
        release_contents(s);
        s->type = b;
        s->data = const_cast<uint8_t*>(contents.data);
        s->length = contents.len;
        s->borrowed = true;
        return true;
    }
    return other_value_read(s, b, contents);
}
// The same into a new value; none on failure.
km_asn1_string* value_from_contents(int vtype, km_cbs contents, bool borrow);
// Appends the contents octets of `s` read as `vtype`; false when the types differ.
bool value_contents(const km_asn1_string* s, int vtype, km_cbb* out);
// Gives an existing value what a new value of `vtype` starts with: zero for integers and
// booleans, nothing for the rest. Former contents are released as km_asn1_string_free does, and
// the inline bytes are zeroed.
inline void value_set_default(km_asn1_string* s, int vtype) {
    int b = base_type(vtype);
    release_contents(s);
    memset(s->small, 0, sizeof(s->small));
    s->type = b;
    s->data = s->small;
    s->length = (is_integer_like(b) || b == KM_V_BOOLEAN) ? 1 : 0;
}
km_asn1_string* value_new_default(int vtype);

}  // namespace km_asn1_detail
