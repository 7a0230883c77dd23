// DER reading and writing: a checked cursor over bytes and a growing builder.
//
// Every read is built on one primitive that takes n bytes or fails, so no caller does pointer
// arithmetic on outside input. A builder is finished or aborted as a whole: after any failure it
// holds nothing, so a length is never left in front of half a record.
#pragma once

#include <endian.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// An identifier octet's class and constructed bits, kept in the top byte of a tag value;
// the tag number sits in the low 29 bits.
constexpr uint32_t KM_DER_CONSTRUCTED = 0x20u << 24;
constexpr uint32_t KM_DER_CONTEXT = 0x80u << 24;
constexpr uint32_t KM_DER_NUMBER_MASK = 0x1FFFFFFFu;

// Whether a tag's number fits its one identifier octet (numbers below 31), and that octet.
constexpr bool km_der_short_tag(uint32_t tag) { return (tag & KM_DER_NUMBER_MASK) < 0x1F; }
constexpr uint8_t km_der_short_identifier(uint32_t tag) {
    return static_cast<uint8_t>(((tag >> 24) & 0xE0) | (tag & KM_DER_NUMBER_MASK));
}

constexpr uint32_t KM_DER_BOOLEAN = 1;
constexpr uint32_t KM_DER_INTEGER = 2;
constexpr uint32_t KM_DER_OCTET_STRING = 4;
constexpr uint32_t KM_DER_NULL = 5;
constexpr uint32_t KM_DER_ENUMERATED = 10;
constexpr uint32_t KM_DER_PRINTABLE_STRING = 19;
constexpr uint32_t KM_DER_SEQUENCE = 16 | KM_DER_CONSTRUCTED;
constexpr uint32_t KM_DER_SET = 17 | KM_DER_CONSTRUCTED;

// Read cursor: the bytes not yet consumed.
struct km_cbs {
    const uint8_t* data;
    size_t len;
};

inline void km_cbs_init(km_cbs* cbs, const uint8_t* data, size_t len) {
    cbs->data = data;
    cbs->len = data ? len : 0;
}
// The one primitive: hands out the next n bytes and advances, or fails and moves nothing.
// Inline, as every byte of a record is read through it.
inline bool km_cbs_get_bytes(km_cbs* cbs, const uint8_t** out, size_t n) {
    if (n > cbs->len) return false;
    if (out) *out = cbs->data;
    cbs->data += n;
    cbs->len -= n;
    return true;
}

inline bool km_cbs_get_u8(km_cbs* cbs, uint8_t* out) {
    const uint8_t* p;
    if (!km_cbs_get_bytes(cbs, &p, 1)) return false;
    *out = p[0];
    return true;
}
bool km_der_parse_high_tag_number(km_cbs* cbs, uint32_t* number);

inline bool km_der_parse_tag(km_cbs* cbs, uint32_t* tag) {
    uint8_t first;
    if (!km_cbs_get_u8(cbs, &first)) return false;
    uint32_t number = first & 0x1F;
    if (number == 0x1F) {
        // High tag numbers are read through a cursor of their own, moved on only on success.
        km_cbs rest = *cbs;
        uint32_t high;
        if (!km_der_parse_high_tag_number(&rest, &high)) return false;
        *cbs = rest;
        number = high;
    }
    *tag = (static_cast<uint32_t>(first & 0xE0) << 24) | number;
    return true;
}

inline bool km_der_parse_length(km_cbs* cbs, size_t* len) {
    uint8_t first;
    if (!km_cbs_get_u8(cbs, &first)) return false;
    if (first < 0x80) {
        *len = first;
        return true;
    }
    // 0x80 is the indefinite form, which DER forbids; four length bytes cover any record
    // this application accepts.
    size_t n = first & 0x7F;
    if (n == 0 || n > 4) return false;
    const uint8_t* p;
    if (!km_cbs_get_bytes(cbs, &p, n)) return false;
    if (p[0] == 0) return false;  // DER: no leading zero length bytes
    size_t v = 0;
    for (size_t i = 0; i < n; i++) v = (v << 8) | p[i];
    if (v < 0x80) return false;  // DER: short form where it fits
    *len = v;
    return true;
}

// Reads one DER element: its tag, and its contents as a sub-cursor. Fails without moving on
// any encoding that DER forbids. An element of a one-octet tag and a length below 64 KiB in its
// shortest form, as every element of a request, is read off its first octets at once; anything
// else, a malformed header among it, takes the octet-by-octet path.
inline bool km_cbs_get_any_asn1(km_cbs* cbs, km_cbs* contents, uint32_t* tag) {
    const uint8_t* p = cbs->data;
    size_t avail = cbs->len;
    if (avail >= 2 && (p[0] & 0x1F) != 0x1F) {
        size_t head = 0;
        size_t n = 0;
        if (p[1] < 0x80) {
            head = 2;
            n = p[1];
        } else if (p[1] == 0x81 && avail >= 3 && p[2] >= 0x80) {
            head = 3;
            n = p[2];
        } else if (p[1] == 0x82 && avail >= 4 && p[2] != 0) {
            head = 4;
            n = (static_cast<size_t>(p[2]) << 8) | p[3];
        }
        if (head != 0) {
            if (n > avail - head) return false;
            if (contents) *contents = {p + head, n};
            if (tag) *tag = (static_cast<uint32_t>(p[0] & 0xE0) << 24) | (p[0] & 0x1Fu);
            cbs->data = p + head + n;
            cbs->len = avail - head - n;
            return true;
        }
    }
    km_cbs copy = *cbs;
    uint32_t t;
    size_t len;
    const uint8_t* body;
    if (!km_der_parse_tag(&copy, &t) || !km_der_parse_length(&copy, &len)) return false;
    if (!km_cbs_get_bytes(&copy, &body, len)) return false;
    *cbs = copy;
    if (contents) *contents = {body, len};
    if (tag) *tag = t;
    return true;
}

// Reads one element that must carry `tag`.
inline bool km_cbs_get_asn1(km_cbs* cbs, km_cbs* contents, uint32_t tag) {
    km_cbs copy = *cbs;
    uint32_t t;
    km_cbs body;
    if (!km_cbs_get_any_asn1(&copy, &body, &t) || t != tag) return false;
    *cbs = copy;
    if (contents) *contents = body;
    return true;
}
// The tag of the next element without consuming it; false at the end or on a bad tag.
bool km_cbs_peek_tag(const km_cbs* cbs, uint32_t* tag);

// Builder: a heap buffer grown with checked arithmetic, or the caller's buffer of fixed size.
struct km_cbb {
    uint8_t* buf;
    size_t len;
    size_t cap;
    bool failed;
    bool fixed;  // `buf` is the caller's: never grown or freed; too much content fails
    // The contents are secret (a plaintext key record): growing allocates, copies and wipes the
    // old buffer instead of realloc, which releases it unwiped; failure and cleanup wipe too.
    bool secret;
    // Parked contents (km_cbb_init_fixed_parked): bytes lying in `buf` itself, from offset `cap`
    // on, that are appended without a copy when the builder reaches them. Until they are placed,
    // `cap` stops where they begin, so that no other write reaches into them, and `room` keeps
    // the buffer's size.
    const uint8_t* parked;
    size_t parked_len;
    size_t room;
    size_t parked_at;  // the offset they were placed at, once placed
};

void km_cbb_init(km_cbb* cbb);
// A heap builder in secret mode (see `secret`); the caller wipes what km_cbb_finish hands out.
void km_cbb_init_secret(km_cbb* cbb);
// Builds into `buf` (`cap` bytes) in place; the result is buf[0, len) once no step failed.
void km_cbb_init_fixed(km_cbb* cbb, uint8_t* buf, size_t cap);
// The same, with `parked` (`parked_len` bytes within `buf`) as contents already in place: the
// append of exactly those bytes, once the builder has reached their offset, copies nothing.
// Reached earlier (the contents before them came out shorter), they are moved down to the
// end; any other write that would reach them fails instead, leaving them intact. Bytes
// outside `buf` are not parked.
void km_cbb_init_fixed_parked(km_cbb* cbb, uint8_t* buf, size_t cap, const uint8_t* parked, size_t parked_len);
// The parked bytes have been placed (at `parked_at`).
inline bool km_cbb_parked_placed(const km_cbb* cbb) { return !cbb->failed && cbb->parked == nullptr; }
void km_cbb_cleanup(km_cbb* cbb);
bool km_cbb_add_bytes_slow(km_cbb* cbb, const uint8_t* data, size_t n);
// Appends n bytes; inline while they fit, which is every append but the few that grow a buffer.
inline bool km_cbb_add_bytes(km_cbb* cbb, const uint8_t* data, size_t n) {
    if (cbb->failed || n > cbb->cap - cbb->len) return km_cbb_add_bytes_slow(cbb, data, n);
    if (n) memcpy(cbb->buf + cbb->len, data, n);
    cbb->len += n;
    return true;
}
// The size of the header of an element with a one-octet tag and `n` (below 64 KiB) content bytes.
constexpr size_t km_der_short_header_len(size_t n) { return n < 0x80 ? 2 : n <= 0xFF ? 3 : 4; }
// Writes that header, with the identifier octet `id`, at `at`; returns its size.
inline size_t km_der_put_short_header(uint8_t* at, uint8_t id, size_t n) {
    at[0] = id;
    if (n < 0x80) {
        at[1] = static_cast<uint8_t>(n);
        return 2;
    }
    if (n <= 0xFF) {
        at[1] = 0x81;
        at[2] = static_cast<uint8_t>(n);
        return 3;
    }
    at[1] = 0x82;
    at[2] = static_cast<uint8_t>(n >> 8);
    at[3] = static_cast<uint8_t>(n);
    return 4;
}
bool km_cbb_add_asn1_header_slow(km_cbb* cbb, uint32_t tag, size_t n);
// Appends the tag and length of an element whose `n` content bytes the caller appends next: an
// element of known size is thus written in place with its exact header. Inline for a one-byte
// tag and contents below 64 KiB, as in front of every explicitly tagged integer of a record and
// of an operation's output.
inline bool km_cbb_add_asn1_header(km_cbb* cbb, uint32_t tag, size_t n) {
    if (!km_der_short_tag(tag) || n > 0xFFFF || cbb->failed || cbb->cap - cbb->len < 4) {
        return km_cbb_add_asn1_header_slow(cbb, tag, n);
    }
    cbb->len += km_der_put_short_header(cbb->buf + cbb->len, km_der_short_identifier(tag), n);
    return true;
}
// Appends tag, length and contents of one element. Inline: an element with a one-byte tag and
// length that fits (every integer and short string of a record) is written in one go; a longer
// one is a header and the contents, the header inline below 64 KiB.
inline bool km_cbb_add_asn1(km_cbb* cbb, uint32_t tag, const uint8_t* contents, size_t n) {
    if (!km_der_short_tag(tag) || n >= 0x80 || cbb->failed || n + 2 > cbb->cap - cbb->len) {
        return km_cbb_add_asn1_header(cbb, tag, n) && km_cbb_add_bytes(cbb, contents, n);
    }
    uint8_t* at = cbb->buf + cbb->len;
    at[0] = km_der_short_identifier(tag);
    at[1] = static_cast<uint8_t>(n);
    if (n) memcpy(at + 2, contents, n);
    cbb->len += n + 2;
    return true;
}
// The size of a whole element with `n` content bytes.
inline size_t km_der_element_len(uint32_t tag, size_t n) {
    size_t head = 1;
    uint32_t number = tag & KM_DER_NUMBER_MASK;
    if (number >= 0x1F) {
        // A tag number from 31 on follows in base-128 digits.
        do {
            head++;
            number >>= 7;
        } while (number != 0);
    }
    head += 1;  // the first length octet
    for (size_t rest = n; n >= 0x80 && rest != 0; rest >>= 8) head++;
    return head + n;
}
// An open element keeps room for a two-byte long length (contents up to 64 KiB) in front of its
// contents. Closing then moves only short contents down to the length they need; moving the
// contents up instead would copy every large element (a response's kilobytes of output) once
// per nesting level.
constexpr size_t KM_CBB_LENGTH_ROOM = 3;

bool km_cbb_open_asn1_slow(km_cbb* cbb, uint32_t tag, size_t* contents_at);
// Writes the tag of an element whose contents the caller appends next, and the offset where
// they begin; km_cbb_close_asn1 then puts the length in front of them. Elements are thus built
// in place, without a buffer of their own per nesting level. Inline for a one-byte tag, as
// every record's own: the tag and the zeroed length room are one store.
inline bool km_cbb_open_asn1(km_cbb* cbb, uint32_t tag, size_t* contents_at) {
    constexpr size_t head = 1 + KM_CBB_LENGTH_ROOM;
    if (!km_der_short_tag(tag) || cbb->failed || cbb->cap - cbb->len < head) {
        return km_cbb_open_asn1_slow(cbb, tag, contents_at);
    }
    uint32_t word = htole32(km_der_short_identifier(tag));
    memcpy(cbb->buf + cbb->len, &word, head);
    cbb->len += head;
    *contents_at = cbb->len;
    return true;
}
bool km_cbb_close_asn1_slow(km_cbb* cbb, size_t contents_at);
// Inline for the two common sizes: contents below 128 bytes (a response without output, a
// parameter) move down to their one length octet; contents that fill the length room exactly
// (256 bytes to 64 KiB, as a response that carries an operation's output) stay where they are.
inline bool km_cbb_close_asn1(km_cbb* cbb, size_t contents_at) {
    size_t n = cbb->len - contents_at;
    if (cbb->failed || contents_at < KM_CBB_LENGTH_ROOM || contents_at > cbb->len || (n >= 0x80 && n < 0x100) ||
        n > 0xFFFF) {
        return km_cbb_close_asn1_slow(cbb, contents_at);
    }
    uint8_t* length = cbb->buf + contents_at - KM_CBB_LENGTH_ROOM;
    if (n < 0x80) {
        memmove(length + 1, length + KM_CBB_LENGTH_ROOM, n);
        length[0] = static_cast<uint8_t>(n);
        cbb->len -= KM_CBB_LENGTH_ROOM - 1;
        return true;
    }
    length[0] = 0x82;
    length[1] = static_cast<uint8_t>(n >> 8);
    length[2] = static_cast<uint8_t>(n);
    return true;
}
// Hands the finished bytes of a heap builder to the caller (who frees them with free());
// fails, freeing everything, when any earlier step failed.
bool km_cbb_finish(km_cbb* cbb, uint8_t** out, size_t* out_len);
