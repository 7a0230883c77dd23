// ASN.1 values and the record machinery every DER record of the keymaster is described with.
//
// A record is a C struct of pointers plus a table of its fields; one generic encoder, decoder,
// constructor and destructor serve every record, so a record's encoding is written once, as data.
#pragma once

#include <endian.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "der/km_der.h"
#include "km_wipe.h"

// A primitive value. Integers and enumerations keep their sign apart and their magnitude
// big-endian without leading zeros (zero is one 0x00 byte).
enum km_vtype : int {
    KM_V_BOOLEAN = 1,
    KM_V_INTEGER = 2,
    KM_V_OCTET_STRING = 4,
    KM_V_NULL = 5,
    KM_V_ENUMERATED = 10,
    KM_V_PRINTABLE_STRING = 19,
    KM_V_NEG = 0x100,
    KM_V_NEG_INTEGER = KM_V_INTEGER | KM_V_NEG,
    KM_V_NEG_ENUMERATED = KM_V_ENUMERATED | KM_V_NEG,
};

// Contents shorter than this (the terminating zero included) are kept inside the value itself,
// so a small value is one allocation. `data` then points at `small`; only the string functions
// below may free or replace `data`. A value built on the stack as {type, bytes, length} borrows
// its bytes and is never released through them.
constexpr size_t KM_ASN1_SMALL = 32;

struct km_asn1_string {
    int type;
    uint8_t* data;
    size_t length;
    uint8_t small[KM_ASN1_SMALL] = {};
    // `data` lies within the bytes the value was decoded from (km_record_from_der_borrowing):
    // releasing or replacing the value leaves them alone.
    bool borrowed = false;
};

km_asn1_string* km_asn1_string_new(int type);
void km_asn1_string_free(km_asn1_string* s);
// Replaces the contents by a copy of `len` bytes (which may lie within the old contents); false
// when memory runs out. The old bytes are released as they are, not wiped.
bool km_asn1_string_set(km_asn1_string* s, const void* data, size_t len);
namespace km_asn1_detail {

// Frees heap contents; inline ones go with the value, borrowed ones stay with their owner. A new
// value has none yet: most are set right after they are made, and free() was called for nothing.
// Heap contents are wiped first: a value cannot tell whether it held a secret (key material,
// a plaintext, an application id), and the allocator hands released blocks to the next caller.
inline void release_contents(km_asn1_string* s) {
    if (s->data != s->small && s->data && !s->borrowed) {
        km_wipe(s->data, s->length);
        free(s->data);
    }
    s->borrowed = false;
}

}  // namespace km_asn1_detail

// Replaces the contents by the `len` (1 to 8) low-order bytes of `value`, most significant
// first: how a small integer's magnitude is stored, with no copy loop and no allocation. Inline:
// every integer set or read goes through here.
inline void km_asn1_string_set_word(km_asn1_string* s, uint64_t value, size_t len) {
    km_asn1_detail::release_contents(s);
    // The bytes are moved to the top of the word and stored big-endian in one write; the bytes
    // behind them, the terminating zero among them, come out zero.
    uint64_t word = htobe64(value << (64 - 8 * len));
    memcpy(s->small, &word, sizeof(word));
    s->small[sizeof(word)] = 0;
    s->data = s->small;
    s->length = len;
}
// Replaces the contents by `len` zero bytes; false when memory runs out.
bool km_asn1_string_set_zeros(km_asn1_string* s, size_t len);
// Replaces the contents by `len` bytes of a heap buffer (malloc) that the value now owns.
void km_asn1_string_adopt(km_asn1_string* s, uint8_t* data, size_t len);
km_asn1_string* km_asn1_string_dup(const km_asn1_string* s);
// The big-endian number of `n` (at most 8) bytes, read in two loads instead of byte by byte
// (every integer of every request and response passes here). The loads overlap when `n` is not
// a power of two; a byte read by both lands on the same bits in both, so or-ing them is exact.
inline uint64_t km_be_word(const uint8_t* bytes, size_t n) {
    if (n >= 4) {
        uint32_t high, low;
        memcpy(&high, bytes, sizeof(high));
        memcpy(&low, bytes + n - 4, sizeof(low));
        return (static_cast<uint64_t>(be32toh(high)) << (8 * (n - 4))) | be32toh(low);
    }
    if (n >= 2) {
        uint16_t high, low;
        memcpy(&high, bytes, sizeof(high));
        memcpy(&low, bytes + n - 2, sizeof(low));
        return (static_cast<uint64_t>(be16toh(high)) << (8 * (n - 2))) | be16toh(low);
    }
    return n ? bytes[0] : 0;
}
// Zeroes the bytes before they are released; for values that hold secrets.
void km_asn1_string_cleanse(km_asn1_string* s);
bool km_asn1_string_equal(const km_asn1_string* a, const km_asn1_string* b);
inline bool km_asn1_is_integer(const km_asn1_string* s) {
    return s && (s->type == KM_V_INTEGER || s->type == KM_V_NEG_INTEGER);
}

// A growable list of pointers (SET OF and SEQUENCE OF fields, parameter sets). Most lists hold
// a few items: their first items are kept in the list itself, so a short list is one
// allocation. `items` may also be a heap array the list owns (malloc), which km_sk_free frees.
// Eight fit the parameters of an operation's begin request, which grew a list of four on every
// begin.
constexpr int KM_SK_INLINE = 8;

struct km_stack {
    void** items;
    int num;
    int cap;
    void* inline_items[KM_SK_INLINE];
};

// Reading and appending to lists are inline: parameter lookups walk lists item by item, and a
// call per item cost as much as the look at the item itself.
km_stack* km_sk_new_null();
// The number of items; -1 for none.
inline int km_sk_num(const km_stack* sk) { return sk ? sk->num : -1; }
inline void* km_sk_value(const km_stack* sk, int i) {
    if (!sk || i < 0 || i >= sk->num) return nullptr;
    return sk->items[i];
}
// km_sk_push when the list is none or full: grows it first.
bool km_sk_push_grow(km_stack* sk, void* item);
inline bool km_sk_push(km_stack* sk, void* item) {
    if (!sk || sk->num == sk->cap) return km_sk_push_grow(sk, item);
    sk->items[sk->num++] = item;
    return true;
}
// Removes the i-th item keeping the order; returns it (the caller frees it) or none.
void* km_sk_delete(km_stack* sk, int i);
void km_sk_free(km_stack* sk);  // frees the list, not its items

// --- Record machinery ---

struct km_record_type;

enum km_field_kind : uint8_t {
    KM_FIELD_VALUE,   // a km_asn1_string* of `vtype`
    KM_FIELD_RECORD,  // a pointer to a record of `sub`
    KM_FIELD_SET_OF,  // a km_stack* of records of `sub`, or of values of `vtype` when no `sub`
    KM_FIELD_SEQ_OF,
};

// The DER tag of a field's own element, and the tag it carries in its record: the context tag
// when it has one, in place of its own when that is implicit.
constexpr uint32_t km_field_own_tag(km_field_kind kind, int vtype) {
    switch (kind) {
        case KM_FIELD_VALUE:
            return static_cast<uint32_t>(vtype & ~KM_V_NEG);
        case KM_FIELD_SET_OF:
            return KM_DER_SET;
        case KM_FIELD_RECORD:
        case KM_FIELD_SEQ_OF:
            return KM_DER_SEQUENCE;
    }
    return 0;
}

constexpr uint32_t km_field_outer_tag(uint32_t own, int ctx_tag, bool implicit) {
    if (ctx_tag < 0) return own;
    uint32_t number = static_cast<uint32_t>(ctx_tag);
    if (implicit) return KM_DER_CONTEXT | (own & KM_DER_CONSTRUCTED) | number;
    return KM_DER_CONTEXT | KM_DER_CONSTRUCTED | number;
}

// The tag of a value field's own element (its context tag when implicit), and of the explicit
// context element around it, 0 for none.
constexpr uint32_t km_field_value_tag(uint32_t own, uint32_t outer, int ctx_tag, bool implicit) {
    return ctx_tag >= 0 && implicit ? outer : own;
}
constexpr uint32_t km_field_wrap_tag(uint32_t outer, int ctx_tag, bool implicit) {
    return ctx_tag >= 0 && !implicit ? outer : 0;
}

// How the encoder writes a field. A value takes the short paths only when its tags take one
// octet each, as every field of this application's records does.
enum km_field_encoding : uint8_t {
    KM_ENC_INTEGER,      // an INTEGER or ENUMERATED value: contents computed from sign and magnitude
    KM_ENC_BYTES,        // an OCTET STRING or PrintableString value: contents are its bytes
    KM_ENC_VALUE,        // any other value
    KM_ENC_CONSTRUCTED,  // a record or a list
};

constexpr km_field_encoding km_field_encoding_of(km_field_kind kind, int vtype, uint32_t own, uint32_t outer) {
    if (kind != KM_FIELD_VALUE) return KM_ENC_CONSTRUCTED;
    if (!km_der_short_tag(own) || !km_der_short_tag(outer)) return KM_ENC_VALUE;
    switch (vtype & ~KM_V_NEG) {
        case KM_V_INTEGER:
        case KM_V_ENUMERATED:
            return KM_ENC_INTEGER;
        case KM_V_OCTET_STRING:
        case KM_V_PRINTABLE_STRING:
            return KM_ENC_BYTES;
    }
    return KM_ENC_VALUE;
}

struct km_field {
    const char* name;
    size_t offset;
    km_field_kind kind;
    int vtype;
    const km_record_type* sub;
    int ctx_tag;  // context tag number, or -1 for an untagged field
    bool implicit;
    bool optional;
    // Worked out once from the members above, as every element read or written compares them.
    uint32_t own_tag = km_field_own_tag(kind, vtype);
    uint32_t outer_tag = km_field_outer_tag(own_tag, ctx_tag, implicit);
    // For the encoder: its path, and for values of one-octet tags those octets, the value's
    // element's (its context tag when implicit) and the explicit context element's around it
    // (0 for none), so that every header of a response's values is written without working
    // them out.
    km_field_encoding encoding = km_field_encoding_of(kind, vtype, own_tag, outer_tag);
    uint8_t value_id = km_der_short_identifier(km_field_value_tag(own_tag, outer_tag, ctx_tag, implicit));
    uint8_t wrap_id = km_field_wrap_tag(outer_tag, ctx_tag, implicit) ? km_der_short_identifier(outer_tag) : 0;
};

struct km_record_type {
    const char* name;
    size_t size;
    const km_field* fields;
    size_t num_fields;
    void (*on_new)(void* rec);
    void (*on_free)(void* rec);            // before the fields are released
    int (*after_decode)(void* rec);        // non-zero fails the decoding
    int (*before_encode)(void* rec);       // non-zero fails the encoding
    bool secret;  // holds key material: encoded in the builder's secret mode, its encodings wiped
};

// The values of a record's optional value fields, by field index, that a record used again
// keeps between its uses: its reset puts them here emptied (heap contents wiped and released,
// inline bytes zeroed) instead of freeing them, and its next decoding reads into them instead of
// making new ones. A request's handle and data thus cost no allocation and release each time.
constexpr size_t KM_KEPT_FIELDS = 16;
struct km_kept_values {
    km_asn1_string* by_field[KM_KEPT_FIELDS];
};
// Frees the kept values.
void km_kept_values_free(km_kept_values* kept);

void* km_record_new(const km_record_type* type);
void km_record_free(const km_record_type* type, void* rec);
// Puts a record back into the state km_record_new makes: what km_record_free would release is
// released (on_free first), required values take their defaults in place and on_new runs again.
// A record used again thus skips the allocations of its required fields. With `kept`, the
// values of its optional value fields go there, as far as their places are free, instead of
// being freed. False when memory runs out; the record is then still valid to free.
bool km_record_reset(const km_record_type* type, void* rec, km_kept_values* kept = nullptr);
// Appends the DER encoding of `rec` to `out`; after a failure `out` holds part of it and is
// to be discarded.
bool km_record_encode(const km_record_type* type, void* rec, km_cbb* out);
// Encodes into a new heap buffer (freed with free()).
bool km_record_to_der(const km_record_type* type, void* rec, uint8_t** der, size_t* der_len);
// Decodes exactly `len` bytes as one record; none on any malformed or trailing input.
void* km_record_from_der(const km_record_type* type, const uint8_t* der, size_t len);
// The same, but an OCTET STRING too long to be kept inside its value is a view of `der` instead
// of a copy. `der` must be writable (values may be wiped in place) and must outlive the record and
// every value taken out of it; its owner wipes it when done.
// With `spare`, a record in the state km_record_reset leaves it is filled instead of a new one
// being made: its required values are read into in place, and its optional values into those
// `kept` holds for their fields, if any. `spare` is freed when decoding fails.
void* km_record_from_der_borrowing(const km_record_type* type, uint8_t* der, size_t len, void* spare = nullptr,
                                   km_kept_values* kept = nullptr);
// Deep copy through the encoding; none on failure. In-memory-only members are not copied.
void* km_record_dup(const km_record_type* type, void* rec);

// Declares X_new, X_free, i2d_X and d2i_X of a record X whose field table is X_type.
//   i2d_X(rec, out, cap): the DER length; with `out` also writes it there, failing (-1) when
//   cap is smaller. d2i_X(der, len): the decoded record or none.
#define KM_DECLARE_RECORD(X)                                        \
    extern const km_record_type X##_type;                           \
    X* X##_new();                                                   \
    void X##_free(X* rec);                                          \
    int i2d_##X(X* rec, uint8_t* out, size_t cap);                  \
    X* d2i_##X(const uint8_t* der, size_t len);

#define KM_IMPLEMENT_RECORD(X)                                                  \
    X* X##_new() { return static_cast<X*>(km_record_new(&X##_type)); }          \
    void X##_free(X* rec) { km_record_free(&X##_type, rec); }                   \
    int i2d_##X(X* rec, uint8_t* out, size_t cap) {                             \
        return km_record_i2d(&X##_type, rec, out, cap);                         \
    }                                                                           \
    X* d2i_##X(const uint8_t* der, size_t len) {                                \
        return static_cast<X*>(km_record_from_der(&X##_type, der, len));        \
    }

int km_record_i2d(const km_record_type* type, void* rec, uint8_t* out, size_t cap);

// The type of a record X without life-cycle hooks.
#define KM_RECORD_TYPE(X, fields)                                                                \
    const km_record_type X##_type = {#X,      sizeof(X), fields,  sizeof(fields) / sizeof(fields[0]), \
                                     nullptr, nullptr,   nullptr, nullptr, false};

#define KM_FIELD(R, f, kind, vtype, sub, tag, implicit, optional) \
    km_field { #f, offsetof(R, f), kind, vtype, sub, tag, implicit, optional }
