// The generic record encoder and decoder: every record is written and read from its field table.
#include <openssl/crypto.h>

#include <endian.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "der/km_asn1.h"
#include "der/km_value_codec.h"

using namespace km_asn1_detail;

namespace {

void** field_slot(void* rec, const km_field* f) {
    return reinterpret_cast<void**>(static_cast<uint8_t*>(rec) + f->offset);
}

void free_item(const km_field* f, void* item) {
    if (f->sub) {
        km_record_free(f->sub, item);
    } else {
        km_asn1_string_free(static_cast<km_asn1_string*>(item));
    }
}

void free_field(const km_field* f, void* value) {
    if (!value) return;
    switch (f->kind) {
        case KM_FIELD_VALUE:
            km_asn1_string_free(static_cast<km_asn1_string*>(value));
            break;
        case KM_FIELD_RECORD:
            km_record_free(f->sub, value);
            break;
        case KM_FIELD_SET_OF:
        case KM_FIELD_SEQ_OF: {
            auto* sk = static_cast<km_stack*>(value);
            for (int i = 0; i < sk->num; i++) free_item(f, sk->items[i]);
            km_sk_free(sk);
            break;
        }
    }
}

// free_field of a field that holds something. Values, most of what records hold, are released
// without going through free_field: opening a key blob frees dozens of them, and the extra call
// per value was a good part of that.
void release_field(const km_field* f, void* value) {
    if (f->kind == KM_FIELD_VALUE) {
        km_asn1_string_free(static_cast<km_asn1_string*>(value));
    } else {
        free_field(f, value);
    }
}

uint32_t inner_tag(const km_field* f) { return f->own_tag; }

uint32_t outer_tag(const km_field* f) { return f->outer_tag; }

uint32_t value_tag(const km_field* f) { return km_field_value_tag(f->own_tag, f->outer_tag, f->ctx_tag, f->implicit); }

uint32_t wrap_tag(const km_field* f) { return km_field_wrap_tag(f->outer_tag, f->ctx_tag, f->implicit); }

// The contents of a computed value (an integer, a boolean) are a few bytes: they are built on
// the stack first, so that every header in front of them is written with its exact length.
constexpr size_t kComputedRoom = 24;

bool computed_contents(const km_asn1_string* s, int vtype, uint8_t* buf, size_t* n) {
    km_cbb tmp;
    km_cbb_init_fixed(&tmp, buf, kComputedRoom);
    if (!value_contents(s, vtype, &tmp) || tmp.failed) return false;
    *n = tmp.len;
    return true;
}

// The identifier octet of a tag whose number is below 31; 0 for a tag that needs more octets.
uint8_t short_identifier(uint32_t tag) {
    return km_der_short_tag(tag) ? km_der_short_identifier(tag) : 0;
}

// Integers whose magnitude takes at most eight bytes (all but big numbers) are written from a
// machine word.
constexpr size_t kWordMagnitude = sizeof(uint64_t);

// Appends an integer element whose magnitude takes at most eight bytes, with the one-octet tag
// `own`, within the explicit context element of one-octet tag `wrap` unless that is 0. The
// shortest two's complement form is read off the word, and the whole element, at most 13
// bytes, is put together on the stack and stored in two overlapping pieces: responses carry
// several small integers and a 64-bit handle or two, and building contents first and each
// header after cost more than the integer itself. False, with nothing written, for a longer
// magnitude, one below -2^63 or too little room (a failed builder has none): the general path
// then writes it. The room is checked for the element's own length: a response's integers end
// right where its parked output starts, and a check for the longest element sent the last of
// them down the general path on every update.
bool put_word_integer(const km_asn1_string* s, uint8_t own, uint8_t wrap, km_cbb* out) {
    constexpr size_t kLongest = 2 + 2 + 1 + sizeof(uint64_t);
    if (s->length > kWordMagnitude) return false;
    uint64_t magnitude = km_be_word(s->data, s->length);
    bool negative = (s->type & KM_V_NEG) && magnitude != 0;
    if (negative && magnitude > (uint64_t{1} << 63)) return false;
    // The bits that differ from the sign (those of the magnitude, less one when negative), plus
    // one sign bit, rounded up to whole bytes: nine for a positive magnitude of 64 bits, whose
    // contents are a zero sign byte and the word.
    uint64_t differing = negative ? magnitude - 1 : magnitude;
    size_t n = (64 - static_cast<size_t>(__builtin_clzll(differing | 1))) / 8 + 1;
    uint64_t value = negative ? 0 - magnitude : magnitude;
    if (out->cap - out->len < (wrap ? 2 : 0) + 2 + n) return false;
    uint8_t element[kLongest + 3];
    size_t at = 0;
    if (wrap) {
        element[0] = wrap;
        element[1] = static_cast<uint8_t>(2 + n);
        at = 2;
    }
    element[at] = own;
    element[at + 1] = static_cast<uint8_t>(n);
    size_t lead = n > sizeof(uint64_t) ? 1 : 0;
    element[at + 2] = 0;
    uint64_t word = htobe64(lead ? value : value << (64 - 8 * n));
    memcpy(element + at + 2 + lead, &word, sizeof(word));
    memcpy(out->buf + out->len, element, at + 2 + n);
    out->len += at + 2 + n;
    return true;
}

// Appends an element of stored contents (an octet or text string) with `tag`, within the
// explicit context tag `outer` unless that is 0. The sizes are known before anything is
// written, and the contents come last: output parked in the response is reached where it lies.
bool put_stored_element(const km_asn1_string* s, uint32_t tag, uint32_t outer, km_cbb* out) {
    if (outer && !km_cbb_add_asn1_header(out, outer, km_der_element_len(tag, s->length))) return false;
    return km_cbb_add_asn1(out, tag, s->data, s->length);
}

// The same for contents below 64 KiB with the one-octet tag `own`, within the explicit context
// element of one-octet tag `wrap` unless that is 0, as every string of a response: both headers
// are written at once. False, with nothing written, for longer contents or too little room in
// front of them: the general path then writes them.
bool put_short_stored_element(const km_asn1_string* s, uint8_t own, uint8_t wrap,
                                                            km_cbb* out) {
    size_t n = s->length;
    size_t inner = km_der_short_header_len(n) + n;
    size_t heads = inner - n + (wrap ? km_der_short_header_len(inner) : 0);
    if (inner > 0xFFFF || out->cap - out->len < heads) return false;
    uint8_t* at = out->buf + out->len;
    if (wrap) at += km_der_put_short_header(at, wrap, inner);
    km_der_put_short_header(at, own, n);
    out->len += heads;
    return km_cbb_add_bytes(out, s->data, n);
}

// Appends one element with `tag` around a value's contents, and within an explicit context tag
// `outer` unless that is 0. Sizes are known before anything is written, so nothing moves.
bool put_value_element(const km_asn1_string* s, int vtype, uint32_t tag, uint32_t outer, km_cbb* out) {
    int b = base_type(vtype);
    if (base_type(s->type) != b) return false;
    bool integer = is_integer_like(b);
    if (!integer && b != KM_V_BOOLEAN && b != KM_V_NULL) return put_stored_element(s, tag, outer, out);
    uint8_t own = short_identifier(tag);
    uint8_t wrap = outer ? short_identifier(outer) : 0;
    if (integer && own && (!outer || wrap) && put_word_integer(s, own, wrap, out)) return true;
    if (s->length >= kComputedRoom - 1) {
        // Long integers (big numbers) are built in place.
        size_t at = 0, outer_at = 0;
        if (outer && !km_cbb_open_asn1(out, outer, &outer_at)) return false;
        bool ok = km_cbb_open_asn1(out, tag, &at) && value_contents(s, vtype, out) &&
                  km_cbb_close_asn1(out, at);
        return ok && (!outer || km_cbb_close_asn1(out, outer_at));
    }
    uint8_t buf[kComputedRoom];
    size_t n = 0;
    if (!computed_contents(s, vtype, buf, &n)) return false;
    if (outer && !km_cbb_add_asn1_header(out, outer, km_der_element_len(tag, n))) return false;
    return km_cbb_add_asn1(out, tag, buf, n);
}

bool encode_item(const km_field* f, void* item, km_cbb* out) {
    if (!item) return false;
    if (f->sub) return km_record_encode(f->sub, item, out);
    uint32_t tag = static_cast<uint32_t>(base_type(f->vtype));
    return put_value_element(static_cast<km_asn1_string*>(item), f->vtype, tag, 0, out);
}

// An element already written to a builder: where it starts and how long it is.
struct der_piece {
    const uint8_t* data;
    size_t len;
};

int compare_pieces(const void* a, const void* b) {
    auto* x = static_cast<const der_piece*>(a);
    auto* y = static_cast<const der_piece*>(b);
    size_t n = x->len < y->len ? x->len : y->len;
    int c = n ? memcmp(x->data, y->data, n) : 0;
    if (c) return c;
    return x->len < y->len ? -1 : x->len > y->len ? 1 : 0;
}

// Puts the `n` elements written from `base` on in DER SET OF order. The elements are copied
// aside and written back sorted; a list already in order (the usual case) is left alone.
bool sort_set_elements(km_cbb* out, size_t base, der_piece* pieces, int n) {
    // Lengths were recorded while the buffer could still move; the offsets become pointers now.
    size_t at = base;
    for (int i = 0; i < n; i++) {
        pieces[i].data = out->buf + at;
        at += pieces[i].len;
    }
    bool sorted = true;
    for (int i = 1; sorted && i < n; i++) sorted = compare_pieces(&pieces[i - 1], &pieces[i]) <= 0;
    if (sorted) return true;
    size_t total = out->len - base;
    auto* copy = static_cast<uint8_t*>(malloc(total));
    if (!copy) return false;
    memcpy(copy, out->buf + base, total);
    for (int i = 0; i < n; i++) pieces[i].data = copy + (pieces[i].data - (out->buf + base));
    qsort(pieces, static_cast<size_t>(n), sizeof(der_piece), compare_pieces);
    uint8_t* dst = out->buf + base;
    for (int i = 0; i < n; i++) {
        memcpy(dst, pieces[i].data, pieces[i].len);
        dst += pieces[i].len;
    }
    if (out->secret) OPENSSL_cleanse(copy, total);
    free(copy);
    return true;
}

// Contents of a SET OF or SEQUENCE OF, written straight into `out`. DER orders the elements of
// a SET OF by their encodings; the list in memory keeps its own order.
bool encode_list_contents(const km_field* f, km_stack* sk, km_cbb* out) {
    int n = sk->num;
    if (n == 0) return true;
    bool is_set = f->kind == KM_FIELD_SET_OF && n > 1;
    der_piece few[16];
    der_piece* pieces = nullptr;
    if (is_set) {
        pieces = n <= 16 ? few : static_cast<der_piece*>(malloc(sizeof(der_piece) * static_cast<size_t>(n)));
        if (!pieces) return false;
    }
    size_t base = out->len;
    bool ok = true;
    for (int i = 0; ok && i < n; i++) {
        size_t start = out->len;
        ok = encode_item(f, sk->items[i], out) && !out->failed;
        if (ok && pieces) pieces[i] = {nullptr, out->len - start};
    }
    if (ok && is_set) ok = sort_set_elements(out, base, pieces, n);
    if (pieces != few) free(pieces);
    return ok;
}

// Appends the element of a record or list field, wrapped in its context tag when it has an
// explicit one; an implicitly tagged list carries its items straight in the context element.
// Every level is built in `out` itself.
bool encode_constructed_field(const km_field* f, void* value, km_cbb* out) {
    size_t outer_at = 0;
    bool tagged = f->ctx_tag >= 0;
    if (tagged && !km_cbb_open_asn1(out, outer_tag(f), &outer_at)) return false;
    bool ok = false;
    if (f->kind == KM_FIELD_RECORD) {
        ok = !f->implicit && km_record_encode(f->sub, value, out);
    } else if (f->implicit) {
        ok = encode_list_contents(f, static_cast<km_stack*>(value), out);
    } else {
        size_t list_at = 0;
        ok = km_cbb_open_asn1(out, inner_tag(f), &list_at) &&
             encode_list_contents(f, static_cast<km_stack*>(value), out) && km_cbb_close_asn1(out, list_at);
    }
    if (ok && tagged) ok = km_cbb_close_asn1(out, outer_at);
    return ok;
}

// Appends a field's element by the path its encoding names: its own element, wrapped in its
// context tag when it has an explicit one, or carrying the context tag in place of its own when
// that is implicit. Integers and strings of one-octet tags, nearly all a response holds, take
// the short paths; the general one writes the rest. Inline in the record's loop.
bool encode_field(const km_field* f, void* value, km_cbb* out) {
    auto* s = static_cast<km_asn1_string*>(value);
    switch (f->encoding) {
        case KM_ENC_INTEGER:
            if (base_type(s->type) == base_type(f->vtype) && put_word_integer(s, f->value_id, f->wrap_id, out)) {
                return true;
            }
            break;
        case KM_ENC_BYTES:
            if (base_type(s->type) != base_type(f->vtype)) return false;
            if (put_short_stored_element(s, f->value_id, f->wrap_id, out)) return true;
            return put_stored_element(s, value_tag(f), wrap_tag(f), out);
        case KM_ENC_VALUE:
            break;
        case KM_ENC_CONSTRUCTED:
            return encode_constructed_field(f, value, out);
    }
    return put_value_element(s, f->vtype, value_tag(f), wrap_tag(f), out);
}

void* decode_record_body(const km_record_type* type, km_cbs body, bool borrow, void* spare = nullptr,
                         km_kept_values* kept = nullptr);

void* decode_item(const km_field* f, km_cbs* cbs, bool borrow) {
    if (f->sub) {
        km_cbs elem;
        if (!km_cbs_get_asn1(cbs, &elem, KM_DER_SEQUENCE)) return nullptr;
        return decode_record_body(f->sub, elem, borrow);
    }
    km_cbs contents;
    if (!km_cbs_get_asn1(cbs, &contents, static_cast<uint32_t>(base_type(f->vtype)))) return nullptr;
    return value_from_contents(f->vtype, contents, borrow);
}

// The items of a SET OF or SEQUENCE OF field; none on failure.
km_stack* decode_list(const km_field* f, km_cbs inner, bool borrow) {
    km_stack* sk = km_sk_new_null();
    if (!sk) return nullptr;
    while (inner.len > 0) {
        void* item = decode_item(f, &inner, borrow);
        if (!item || !km_sk_push(sk, item)) {
            if (item) free_item(f, item);
            free_field(f, sk);
            return nullptr;
        }
    }
    return sk;
}

// Decodes one field whose outer element has already been taken off as `body` (its contents)
// into `*slot`. A value already there (a required value of a record used again) is read into in
// place, which saves making and releasing one; anything else there is replaced. After a failure
// the slot holds what is valid to release.
// An absent value is taken from `*kept` when that holds one.
bool decode_field(const km_field* f, void** slot, km_cbs body, bool borrow, km_asn1_string** kept) {
    km_cbs inner = body;
    if (f->ctx_tag >= 0 && !f->implicit) {
        // Explicit tag: exactly one element of the field's own type inside.
        if (!km_cbs_get_asn1(&body, &inner, inner_tag(f)) || body.len != 0) return false;
    }
    void* value = nullptr;
    switch (f->kind) {
        case KM_FIELD_VALUE: {
            // An absent value is made (or taken from those kept) and placed first, then read
            // like one already there.
            auto* s = static_cast<km_asn1_string*>(*slot);
            if (!s && kept && *kept) {
                s = *kept;
                *kept = nullptr;
            }
            if (!s && !(s = km_asn1_string_new(base_type(f->vtype)))) return false;
            *slot = s;
            return value_read(s, f->vtype, inner, borrow);
        }
        case KM_FIELD_RECORD:
            // Implicitly tagged records do not occur in this application.
            if (!f->implicit) value = decode_record_body(f->sub, inner, borrow);
            break;
        case KM_FIELD_SET_OF:
        case KM_FIELD_SEQ_OF:
            value = decode_list(f, inner, borrow);
            break;
    }
    if (!value) return false;
    free_field(f, *slot);
    *slot = value;
    return true;
}

}  // namespace

namespace {

// What km_record_new puts in a required field.
void* field_new_default(const km_field* f) {
    switch (f->kind) {
        case KM_FIELD_VALUE:
            return value_new_default(f->vtype);
        case KM_FIELD_RECORD:
            return km_record_new(f->sub);
        case KM_FIELD_SET_OF:
        case KM_FIELD_SEQ_OF:
            return km_sk_new_null();
    }
    return nullptr;
}

// Brings a required field that holds something back to its default, in place.
bool field_reset(const km_field* f, void* value) {
    switch (f->kind) {
        case KM_FIELD_VALUE:
            value_set_default(static_cast<km_asn1_string*>(value), f->vtype);
            return true;
        case KM_FIELD_RECORD:
            return km_record_reset(f->sub, value);
        case KM_FIELD_SET_OF:
        case KM_FIELD_SEQ_OF: {
            auto* sk = static_cast<km_stack*>(value);
            for (int i = 0; i < sk->num; i++) free_item(f, sk->items[i]);
            sk->num = 0;
            return true;
        }
    }
    return false;
}

}  // namespace

void* km_record_new(const km_record_type* type) {
    void* rec = calloc(1, type->size);
    if (!rec) return nullptr;
    for (const km_field *f = type->fields, *end = f + type->num_fields; f != end; f++) {
        if (f->optional) continue;
        void* value = field_new_default(f);
        if (!value) {
            km_record_free(type, rec);
            return nullptr;
        }
        *field_slot(rec, f) = value;
    }
    if (type->on_new) type->on_new(rec);
    return rec;
}

void km_kept_values_free(km_kept_values* kept) {
    for (km_asn1_string*& value : kept->by_field) {
        km_asn1_string_free(value);
        value = nullptr;
    }
}

bool km_record_reset(const km_record_type* type, void* rec, km_kept_values* kept) {
    if (type->on_free) type->on_free(rec);
    // Most fields of a record are optional and absent, and cost only the look at their slot.
    for (const km_field *f = type->fields, *end = f + type->num_fields; f != end; f++) {
        void** slot = field_slot(rec, f);
        void* value = *slot;
        if (!value) {
            if (!f->optional && !(*slot = field_new_default(f))) return false;
        } else if (f->optional) {
            size_t at = static_cast<size_t>(f - type->fields);
            if (kept && f->kind == KM_FIELD_VALUE && at < KM_KEPT_FIELDS && !kept->by_field[at]) {
                // Emptied as a release would leave its bytes, and its inline bytes too.
                auto* s = static_cast<km_asn1_string*>(value);
                value_set_default(s, f->vtype);
                kept->by_field[at] = s;
            } else {
                release_field(f, value);
            }
            *slot = nullptr;
        } else if (!field_reset(f, value)) {
            return false;
        }
    }
    if (type->on_new) type->on_new(rec);
    return true;
}

void km_record_free(const km_record_type* type, void* rec) {
    if (!rec) return;
    if (type->on_free) type->on_free(rec);
    // Most fields of a record are optional and absent: only those that hold something cost a call.
    for (const km_field *f = type->fields, *end = f + type->num_fields; f != end; f++) {
        if (void* value = *field_slot(rec, f)) release_field(f, value);
    }
    free(rec);
}

bool km_record_encode(const km_record_type* type, void* rec, km_cbb* out) {
    if (!rec) return false;
    if (type->before_encode && type->before_encode(rec) != 0) return false;
    size_t at = 0;
    if (!km_cbb_open_asn1(out, KM_DER_SEQUENCE, &at)) return false;
    for (size_t i = 0; i < type->num_fields; i++) {
        const km_field* f = &type->fields[i];
        void* value = *field_slot(rec, f);
        if (value ? !encode_field(f, value, out) : !f->optional) return false;
    }
    return !out->failed && km_cbb_close_asn1(out, at);
}

bool km_record_to_der(const km_record_type* type, void* rec, uint8_t** der, size_t* der_len) {
    km_cbb out;
    if (type->secret) km_cbb_init_secret(&out);
    else km_cbb_init(&out);
    if (!km_record_encode(type, rec, &out)) {
        km_cbb_cleanup(&out);
        return false;
    }
    return km_cbb_finish(&out, der, der_len);
}

int km_record_i2d(const km_record_type* type, void* rec, uint8_t* out, size_t cap) {
    uint8_t* der;
    size_t len;
    if (!km_record_to_der(type, rec, &der, &len)) return -1;
    int result = -1;
    if (len <= INT_MAX && (!out || len <= cap)) {
        if (out) memcpy(out, der, len);
        result = static_cast<int>(len);
    }
    if (type->secret) OPENSSL_cleanse(der, len);
    free(der);
    return result;
}

namespace {

// Fills `rec` from the contents of its SEQUENCE: a record with every field empty, or one in the
// state km_record_reset leaves it. False on any element out of place or malformed.
bool decode_fields(const km_record_type* type, void* rec, km_cbs body, bool borrow, km_kept_values* kept) {
    const km_field* f = type->fields;
    const km_field* end = f + type->num_fields;
    // Each element is read once and belongs to the first field left whose tag it carries; the
    // fields passed over on the way must be optional, and so must those left at the end.
    while (body.len > 0) {
        km_cbs contents;
        uint32_t tag;
        if (!km_cbs_get_any_asn1(&body, &contents, &tag)) return false;
        for (; f != end && outer_tag(f) != tag; f++) {
            if (!f->optional) return false;
        }
        if (f == end) return false;
        size_t at = static_cast<size_t>(f - type->fields);
        km_asn1_string** kept_value = kept && at < KM_KEPT_FIELDS ? &kept->by_field[at] : nullptr;
        if (!decode_field(f, field_slot(rec, f), contents, borrow, kept_value)) return false;
        f++;
    }
    for (; f != end; f++) {
        if (!f->optional) return false;
    }
    return !type->after_decode || type->after_decode(rec) == 0;
}

void* decode_record_body(const km_record_type* type, km_cbs body, bool borrow, void* spare,
                         km_kept_values* kept) {
    void* rec = spare ? spare : calloc(1, type->size);
    if (!rec) return nullptr;
    if (!decode_fields(type, rec, body, borrow, kept)) {
        km_record_free(type, rec);
        return nullptr;
    }
    return rec;
}

void* record_from_der(const km_record_type* type, const uint8_t* der, size_t len, bool borrow, void* spare,
                      km_kept_values* kept = nullptr) {
    km_cbs all;
    km_cbs_init(&all, der, len);
    km_cbs body;
    if (!km_cbs_get_asn1(&all, &body, KM_DER_SEQUENCE) || all.len != 0) {
        km_record_free(type, spare);
        return nullptr;
    }
    return decode_record_body(type, body, borrow, spare, kept);
}

}  // namespace

void* km_record_from_der(const km_record_type* type, const uint8_t* der, size_t len) {
    return record_from_der(type, der, len, false, nullptr);
}

void* km_record_from_der_borrowing(const km_record_type* type, uint8_t* der, size_t len, void* spare,
                                   km_kept_values* kept) {
    return record_from_der(type, der, len, true, spare, kept);
}

void* km_record_dup(const km_record_type* type, void* rec) {
    uint8_t* der;
    size_t len;
    if (!km_record_to_der(type, rec, &der, &len)) return nullptr;
    void* copy = km_record_from_der(type, der, len);
    if (type->secret) OPENSSL_cleanse(der, len);
    free(der);
    return copy;
}
