/*
 * Handles the DER cases that the inline readers and writers pass on: tag numbers from 31 up,
 * buffer growth, parked contents, and elements whose length needs more or less than the reserved
 * room. Slow-path writes get their space from cbb_reserve, which either extends the used part of
 * the buffer or ends in cbb_fail. That empties the builder and sets `failed`, so later appends and
 * closes return false too. An init function must come first, and a heap builder ends with
 * km_cbb_finish or km_cbb_cleanup.
 */
#include "der/km_der.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

// High-tag-number form: base-128 digits, most significant first, no leading zero digit, and
// only for numbers that do not fit the short form.
bool km_der_parse_high_tag_number(km_cbs* cbs, uint32_t* number) {
    uint32_t n = 0;
    uint8_t b;
    do {
        if (!km_cbs_get_u8(cbs, &b)) return false;
        // `n` is zero only before the first digit, so later 0x80 digits still pass: 0x81 0x80 0x00
        // reads as 16384.
        if (n == 0 && b == 0x80) return false;
        // Checked before the shift: at most 0x3FFFFF goes in, so at most 0x1FFFFFFF comes out and
        // the number cannot reach the class bits above it.
        if (n > (KM_DER_NUMBER_MASK >> 7)) return false;
        n = (n << 7) | (b & 0x7F);
    } while (b & 0x80);
    if (n < 0x1F) return false;
    *number = n;
    return true;
}

bool km_cbs_peek_tag(const km_cbs* cbs, uint32_t* tag) {
    km_cbs copy = *cbs;
    return km_der_parse_tag(&copy, tag);
}

// Overwrites the state without freeing anything, so a heap builder that holds a buffer must go
// through km_cbb_cleanup instead.
void km_cbb_init(km_cbb* cbb) {
    *cbb = {};
}

void km_cbb_init_secret(km_cbb* cbb) {
    *cbb = {};
    cbb->secret = true;
}

void km_cbb_init_fixed(km_cbb* cbb, uint8_t* buf, size_t cap) {
    *cbb = {};
    cbb->buf = buf;
    // A null buffer gets no capacity, so the first non-empty append fails instead of writing
    // through null.
    cbb->cap = buf ? cap : 0;
    cbb->fixed = true;
}

void km_cbb_init_fixed_parked(km_cbb* cbb, uint8_t* buf, size_t cap, const uint8_t* parked, size_t parked_len) {
    km_cbb_init_fixed(cbb, buf, cap);
    auto start = reinterpret_cast<uintptr_t>(buf), at = reinterpret_cast<uintptr_t>(parked);
    // The offset is compared with `cap` before it is subtracted, so the remaining size cannot
    // wrap. Bytes that do not fit whole leave an ordinary fixed builder.
    if (!buf || !parked || parked_len == 0 || at < start || at - start > cbb->cap ||
        parked_len > cbb->cap - (at - start)) {
        return;
    }
    cbb->room = cbb->cap;
    cbb->cap = at - start;
    cbb->parked = parked;
    cbb->parked_len = parked_len;
}

namespace {

// Gives a heap builder's buffer back, wiped first in secret mode.
void release_buffer(km_cbb* cbb) {
    if (cbb->fixed || !cbb->buf) return;
    if (cbb->secret) OPENSSL_cleanse(cbb->buf, cbb->cap);
    free(cbb->buf);
}

}  // namespace

void km_cbb_cleanup(km_cbb* cbb) {
    release_buffer(cbb);
    km_cbb_init(cbb);
}

namespace {

// Zeroing both `len` and `cap` matters: the record codec's short writers test only the free room,
// not `failed`, and would otherwise write through the null buffer.
bool cbb_fail(km_cbb* cbb) {
    release_buffer(cbb);
    cbb->buf = nullptr;
    cbb->len = cbb->cap = 0;
    cbb->parked = nullptr;
    cbb->failed = true;
    return false;
}

// Appends the parked bytes, which lie at or past the end: nothing was written at or past their
// offset, so they are intact and at most move down.
bool place_parked(km_cbb* cbb) {
    // With a room of 200, 100 bytes parked at offset 40 and the end at 37, the bytes move down by
    // 3, the end becomes 137 and `cap` opens from 40 to 200.
    uint8_t* dst = cbb->buf + cbb->len;
    if (dst != cbb->parked) memmove(dst, cbb->parked, cbb->parked_len);
    cbb->parked_at = cbb->len;
    cbb->len += cbb->parked_len;
    cbb->cap = cbb->room;
    cbb->parked = nullptr;
    return true;
}

bool cbb_reserve(km_cbb* cbb, size_t n, uint8_t** out) {
    if (cbb->failed) return false;
    // Without this, `len + n` could wrap to a small number and pass the capacity check.
    if (n > SIZE_MAX - cbb->len) return cbb_fail(cbb);
    size_t need = cbb->len + n;
    if (need > cbb->cap) {
        if (cbb->fixed) return cbb_fail(cbb);
        // Capacity doubles from 64, so a need of 200 bytes allocates 256.
        size_t cap = cbb->cap ? cbb->cap : 64;
        while (cap < need) {
            if (cap > SIZE_MAX / 2) return cbb_fail(cbb);
            cap *= 2;
        }
        uint8_t* grown;
        if (cbb->secret) {
            grown = static_cast<uint8_t*>(malloc(cap));
            if (!grown) return cbb_fail(cbb);
            if (cbb->len) memcpy(grown, cbb->buf, cbb->len);
            release_buffer(cbb);
        } else {
            grown = static_cast<uint8_t*>(realloc(cbb->buf, cap));
            // A failed realloc leaves the old block allocated and still in `buf`, where cbb_fail
            // finds it to free.
            if (!grown) return cbb_fail(cbb);
        }
        cbb->buf = grown;
        cbb->cap = cap;
    }
    *out = cbb->buf + cbb->len;
    cbb->len = need;
    return true;
}

}  // namespace

bool km_cbb_add_bytes_slow(km_cbb* cbb, const uint8_t* data, size_t n) {
    // The parked bytes always come here: the end stops short of them until they are placed.
    if (cbb->parked && data == cbb->parked && n == cbb->parked_len && !cbb->failed) return place_parked(cbb);
    uint8_t* dst;
    if (!cbb_reserve(cbb, n, &dst)) return false;
    if (n) memcpy(dst, data, n);
    return true;
}

namespace {

size_t put_tag(uint32_t tag, uint8_t* head) {
    size_t h = 0;
    uint32_t number = tag & KM_DER_NUMBER_MASK;
    if (km_der_short_tag(tag)) {
        head[h++] = km_der_short_identifier(tag);
    } else {
        head[h++] = static_cast<uint8_t>(((tag >> 24) & 0xE0) | 0x1F);
        // A 29-bit number takes up to five digits, so the scan starts at bit 28 and drops leading
        // zero digits. 702 is 5 * 128 + 62 and becomes 0x85 0x3E.
        int shift = 28;
        while (shift > 0 && (number >> shift) == 0) shift -= 7;
        for (; shift >= 0; shift -= 7) {
            uint8_t digit = (number >> shift) & 0x7F;
            head[h++] = static_cast<uint8_t>(digit | (shift ? 0x80 : 0));
        }
    }
    return h;
}

// The bytes that follow the first length octet of a long-form length.
int long_length_bytes(size_t n) { return n > 0xFFFFFF ? 4 : n > 0xFFFF ? 3 : n > 0xFF ? 2 : 1; }

}  // namespace

bool km_cbb_add_asn1_header_slow(km_cbb* cbb, uint32_t tag, size_t n) {
    uint8_t head[16];
    size_t h = put_tag(tag, head);
    if (n < 0x80) {
        head[h++] = static_cast<uint8_t>(n);
    } else {
        if (n > 0xFFFFFFFFu) return cbb_fail(cbb);
        int bytes = long_length_bytes(n);
        head[h++] = static_cast<uint8_t>(0x80 | bytes);
        // Most significant byte first: 300 is written as 0x82 0x01 0x2C.
        for (int i = bytes - 1; i >= 0; i--) head[h++] = static_cast<uint8_t>(n >> (8 * i));
    }
    return km_cbb_add_bytes(cbb, head, h);
}

bool km_cbb_open_asn1_slow(km_cbb* cbb, uint32_t tag, size_t* contents_at) {
    uint8_t head[16 + KM_CBB_LENGTH_ROOM];
    size_t h = put_tag(tag, head);
    for (size_t i = 0; i < KM_CBB_LENGTH_ROOM; i++) head[h++] = 0;  // the length, set when the element closes
    if (!km_cbb_add_bytes(cbb, head, h)) return false;
    *contents_at = cbb->len;
    return true;
}

bool km_cbb_close_asn1_slow(km_cbb* cbb, size_t contents_at) {
    if (cbb->failed) return false;
    // Both bounds guard the subtractions below, which would wrap for an offset that did not come
    // from opening an element.
    if (contents_at < KM_CBB_LENGTH_ROOM || contents_at > cbb->len) return cbb_fail(cbb);
    size_t n = cbb->len - contents_at;
    if (n > 0xFFFFFFFFu) return cbb_fail(cbb);
    size_t need = n < 0x80 ? 1 : 1 + static_cast<size_t>(long_length_bytes(n));
    size_t length_at = contents_at - KM_CBB_LENGTH_ROOM;
    // 200 content bytes need two length octets, 0x81 0xC8, so the contents move down by one over
    // the spare octet.
    if (need < KM_CBB_LENGTH_ROOM) {
        memmove(cbb->buf + length_at + need, cbb->buf + contents_at, n);
        cbb->len -= KM_CBB_LENGTH_ROOM - need;
    } else if (need > KM_CBB_LENGTH_ROOM) {
        uint8_t* room;
        // Growing may move the buffer, which is why positions are kept as offsets. 70000 content
        // bytes need 0x83 0x01 0x11 0x70, one octet more than the room, so the contents move up by
        // one.
        if (!cbb_reserve(cbb, need - KM_CBB_LENGTH_ROOM, &room)) return false;
        memmove(cbb->buf + length_at + need, cbb->buf + contents_at, n);
    }
    if (need == 1) {
        cbb->buf[length_at] = static_cast<uint8_t>(n);
        return true;
    }
    int bytes = static_cast<int>(need - 1);
    cbb->buf[length_at] = static_cast<uint8_t>(0x80 | bytes);
    for (int i = 0; i < bytes; i++) cbb->buf[length_at + 1 + i] = static_cast<uint8_t>(n >> (8 * (bytes - 1 - i)));
    return true;
}

bool km_cbb_finish(km_cbb* cbb, uint8_t** out, size_t* out_len) {
    // Resetting leaks nothing here: a failed builder has already released its buffer, and a fixed
    // one belongs to the caller. The outputs are left unset.
    if (cbb->failed || cbb->fixed) {
        km_cbb_init(cbb);
        return false;
    }
    if (!cbb->buf) {
        // An empty result still hands out a real buffer so callers need no special case.
        cbb->buf = static_cast<uint8_t*>(malloc(1));
        if (!cbb->buf) return cbb_fail(cbb);
    }
    *out = cbb->buf;
    *out_len = cbb->len;
    km_cbb_init(cbb);
    return true;
}
