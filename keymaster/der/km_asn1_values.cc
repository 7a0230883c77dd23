// Values and lists: their memory and contents.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "der/km_asn1.h"

using km_asn1_detail::release_contents;

// The value starts without contents, and running out of memory gives nullptr instead of an
// exception.
km_asn1_string* km_asn1_string_new(int type) { return new (std::nothrow) km_asn1_string{type, nullptr, 0}; }

void km_asn1_string_free(km_asn1_string* s) {
    if (!s) return;
    release_contents(s);
    delete s;
}


// Replaces the contents with a copy and keeps the type. On failure the old contents stay, because
// nothing is released before the new bytes are in place.
bool km_asn1_string_set(km_asn1_string* s, const void* data, size_t len) {
    // One spare byte keeps a terminating zero behind text values.
    if (len < sizeof(s->small)) {
        // The source may be the value's own inline bytes, hence a copy safe for overlap.
        if (len) memmove(s->small, data, len);
        s->small[len] = 0;
        // The new bytes already sit in the inline buffer at this point, so the release must leave
        // that buffer alone.
        release_contents(s);
        s->data = s->small;
        s->length = len;
        return true;
    }
    auto* copy = static_cast<uint8_t*>(malloc(len + 1));
    if (!copy) return false;
    memcpy(copy, data, len);
    copy[len] = 0;
    // Released only after the copy, since `data` may point into the old contents.
    release_contents(s);
    s->data = copy;
    s->length = len;
    return true;
}

// Makes the value `len` zero bytes long, with the same inline limit and spare byte as
// km_asn1_string_set. A failed allocation leaves the old contents in place.
bool km_asn1_string_set_zeros(km_asn1_string* s, size_t len) {
    uint8_t* dst = s->small;
    if (len >= sizeof(s->small)) {
        dst = static_cast<uint8_t*>(malloc(len + 1));
        if (!dst) return false;
    }
    memset(dst, 0, len + 1);
    release_contents(s);
    s->data = dst;
    s->length = len;
    return true;
}

// Takes over `data` without copying, so the caller must not free it afterwards. It must not be the
// buffer the value already holds, which is released first.
void km_asn1_string_adopt(km_asn1_string* s, uint8_t* data, size_t len) {
    release_contents(s);
    s->data = data;
    s->length = len;
}

km_asn1_string* km_asn1_string_dup(const km_asn1_string* s) {
    if (!s) return nullptr;
    km_asn1_string* d = km_asn1_string_new(s->type);
    if (!d) return nullptr;
    // A value whose data is null gets a copy whose data is null too. Calling the setter for it
    // would point the copy at its inline buffer instead.
    if (s->data && !km_asn1_string_set(d, s->data, s->length)) {
        km_asn1_string_free(d);
        return nullptr;
    }
    return d;
}

// Overwrites the bytes but keeps the buffer and the length, so the value remains usable.
void km_asn1_string_cleanse(km_asn1_string* s) {
    if (!s || !s->data) return;
    km_wipe(s->data, s->length);
}

// The type carries the sign flag, so -1 and 1 differ although their magnitudes match. Two null
// pointers are not equal, while two empty values of one type are, whether or not they have a
// buffer.
bool km_asn1_string_equal(const km_asn1_string* a, const km_asn1_string* b) {
    if (!a || !b) return false;
    if (a->type != b->type || a->length != b->length) return false;
    return a->length == 0 || memcmp(a->data, b->data, a->length) == 0;
}

// Lists.

km_stack* km_sk_new_null() {
    auto* sk = static_cast<km_stack*>(malloc(sizeof(km_stack)));
    if (!sk) return nullptr;
    // The inline items are left as they are: only the first `num` are ever read.
    sk->items = sk->inline_items;
    sk->num = 0;
    sk->cap = KM_SK_INLINE;
    return sk;
}

// Appends one item, doubling the capacity when the list is full. On failure the list is unchanged
// and the item still belongs to the caller.
bool km_sk_push_grow(km_stack* sk, void* item) {
    if (!sk) return false;
    if (sk->num == sk->cap) {
        // Keeps the doubling below from overflowing an int.
        if (sk->cap > INT_MAX / 2) return false;
        int cap = sk->cap ? sk->cap * 2 : 8;
        bool was_inline = sk->items == sk->inline_items;
        // The inline items are part of the list's own block and cannot be passed to realloc. A
        // null pointer makes it allocate afresh, and the items are then copied by hand. The result
        // goes to a separate variable, so the old array survives a failure.
        auto** grown = static_cast<void**>(realloc(was_inline ? nullptr : sk->items, sizeof(void*) * cap));
        if (!grown) return false;
        if (was_inline) memcpy(grown, sk->inline_items, sizeof(void*) * sk->num);
        sk->items = grown;
        sk->cap = cap;
    }
    sk->items[sk->num++] = item;
    return true;
}

// Removes the item and hands it back without freeing it. Later items move down one place, so a
// loop that deletes while counting up must not advance after a deletion.
void* km_sk_delete(km_stack* sk, int i) {
    if (!sk || i < 0 || i >= sk->num) return nullptr;
    void* item = sk->items[i];
    // With five items and i = 1, three pointers move. For the last item the count is zero.
    memmove(&sk->items[i], &sk->items[i + 1], sizeof(void*) * (sk->num - i - 1));
    sk->num--;
    return item;
}

// Frees the list but not the items, which the caller must have released or kept elsewhere.
void km_sk_free(km_stack* sk) {
    if (!sk) return;
    if (sk->items != sk->inline_items) free(sk->items);
    free(sk);
}
