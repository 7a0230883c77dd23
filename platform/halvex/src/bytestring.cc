// CBB: a byte builder whose children's length prefixes are filled in when they are flushed.

#include <halvex/bytestring.h>

#include <openssl/crypto.h>

#include <cstring>

namespace {

// Sets the sticky error that reserve and CBB_flush test first. Children share the base, so a
// failure in one stops its parents too.
bool fail(cbb_buffer_st* base) {
    base->error = 1;
    return false;
}

// Makes room for len more bytes and returns where they go, or null (poisoning the buffer).
uint8_t* reserve(cbb_buffer_st* base, size_t len) {
    if (base == nullptr || base->error) return nullptr;
    if (len > SIZE_MAX - base->len) return fail(base), nullptr;
    size_t need = base->len + len;
    if (need > base->cap) {
        if (!base->can_resize) return fail(base), nullptr;
        // Capacity starts at 64 or more and doubles until the request fits: from 64, a need of 200
        // gives 128, then 256. The division check stops the doubling from wrapping.
        size_t cap = base->cap < 64 ? 64 : base->cap;
        while (cap < need) {
            if (cap > SIZE_MAX / 2) return fail(base), nullptr;
            cap *= 2;
        }
        // The buffer may move here, so pointers into it go stale; builders keep offsets instead.
        // On failure the old buffer stays in base for CBB_cleanup to free.
        auto* buf = static_cast<uint8_t*>(OPENSSL_realloc(base->buf, cap));
        if (buf == nullptr) return fail(base), nullptr;
        base->buf = buf;
        base->cap = cap;
    }
    uint8_t* out = base->buf + base->len;
    base->len = need;
    return out;
}

// Flushing first closes an open child, so the integer lands after that child's contents. The
// highest byte goes first: 0x0102 in two bytes is 01 02.
bool add_big_endian(CBB* cbb, uint64_t value, size_t bytes) {
    if (!CBB_flush(cbb)) return false;
    uint8_t* out = reserve(cbb->base, bytes);
    if (out == nullptr) return false;
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
    return true;
}

// Same order of flush and reserve as add_big_endian, but the lowest byte goes first: 0x0102
// becomes 02 01.
bool add_little_endian(CBB* cbb, uint64_t value, size_t bytes) {
    if (!CBB_flush(cbb)) return false;
    uint8_t* out = reserve(cbb->base, bytes);
    if (out == nullptr) return false;
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
    return true;
}

// Opens a child whose prefix (len_len bytes, zero for now) starts at the current end.
bool open_child(CBB* cbb, CBB* child, uint8_t len_len, bool is_asn1) {
    if (!CBB_flush(cbb)) return false;
    // Taken after the flush, because finishing an earlier child can lengthen the buffer.
    size_t offset = cbb->base->len;
    if (reserve(cbb->base, len_len) == nullptr) return false;
    std::memset(cbb->base->buf + offset, 0, len_len);
    CBB_zero(child);
    child->base = cbb->base;
    child->offset = offset;
    child->len_len = len_len;
    child->is_asn1 = is_asn1;
    child->is_child = 1;
    // The parent keeps a bare pointer, so the caller's child object must stay alive and in place
    // until it is flushed or discarded.
    cbb->child = child;
    return true;
}

// Writes a DER length for the child's contents; moves them when the length needs more than the
// one byte reserved.
bool finish_asn1_length(cbb_buffer_st* base, size_t prefix, size_t len) {
    if (len < 0x80) {
        base->buf[prefix] = static_cast<uint8_t>(len);
        return true;
    }
    // DER requires the minimal long form: 0x80 | n, then n big-endian length bytes.
    uint8_t n = 0;
    // Counts the bytes needed for len: 200 gives n = 1 and the prefix 81 C8; 300 gives n = 2 and
    // 82 01 2C.
    for (size_t v = len; v != 0; v >>= 8) ++n;
    if (reserve(base, n) == nullptr) return false;
    // Computed only after reserve, which may have moved the buffer. The contents then shift up by
    // n, and memmove is needed because the two ranges can overlap.
    uint8_t* start = base->buf + prefix + 1;
    std::memmove(start + n, start, len);
    base->buf[prefix] = static_cast<uint8_t>(0x80 | n);
    for (uint8_t i = 0; i < n; ++i) start[i] = static_cast<uint8_t>(len >> (8 * (n - 1 - i)));
    return true;
}

}  // namespace

extern "C" {

void CBB_zero(CBB* cbb) { std::memset(cbb, 0, sizeof *cbb); }

// base points into the object itself, so an initialised builder must not be copied or moved as
// plain bytes. A capacity of 0 puts off allocation until the first write.
int CBB_init(CBB* cbb, size_t initial_capacity) {
    CBB_zero(cbb);
    cbb->base = &cbb->own_base;
    cbb->own_base.can_resize = 1;
    if (initial_capacity == 0) return 1;
    cbb->own_base.buf = static_cast<uint8_t*>(OPENSSL_malloc(initial_capacity));
    if (cbb->own_base.buf == nullptr) return 0;
    cbb->own_base.cap = initial_capacity;
    return 1;
}

// can_resize stays 0 from CBB_zero, so a write past len fails instead of reallocating the caller's
// memory. A null buf gets capacity 0.
int CBB_init_fixed(CBB* cbb, uint8_t* buf, size_t len) {
    CBB_zero(cbb);
    cbb->base = &cbb->own_base;
    cbb->own_base.buf = buf;
    cbb->own_base.cap = buf == nullptr ? 0 : len;
    return 1;
}

// Children don't own the buffer and are ignored. Zeroing afterwards makes a second call find a
// null base and free nothing.
void CBB_cleanup(CBB* cbb) {
    if (cbb == nullptr || cbb->is_child) return;
    if (cbb->base == &cbb->own_base && cbb->own_base.can_resize) OPENSSL_free(cbb->own_base.buf);
    CBB_zero(cbb);
}

int CBB_flush(CBB* cbb) {
    if (cbb == nullptr || cbb->base == nullptr || cbb->base->error) return 0;
    CBB* child = cbb->child;
    if (child == nullptr) return 1;
    // Innermost children finish first, since their DER lengths may grow and add to the length
    // measured below for this child.
    if (!CBB_flush(child)) return 0;
    cbb_buffer_st* base = cbb->base;
    size_t start = child->offset + child->len_len;
    size_t len = base->len - start;
    bool ok;
    if (child->is_asn1) {
        ok = finish_asn1_length(base, child->offset, len);
    } else {
        // The length must fit its prefix: with one byte, 255 passes, but 256 >> 8 is 1 and poisons
        // the builder.
        ok = child->len_len >= 8 || len >> (8 * child->len_len) == 0;
        for (size_t i = 0; ok && i < child->len_len; ++i)
            base->buf[child->offset + i] = static_cast<uint8_t>(len >> (8 * (child->len_len - 1 - i)));
        if (!ok) fail(base);
    }
    // Detaching makes later writes through the finished child fail, because CBB_flush rejects a
    // null base.
    child->base = nullptr;
    cbb->child = nullptr;
    return ok;
}

// A failed flush returns before anything is released, so the caller still needs CBB_cleanup. Only
// a top-level builder can finish.
int CBB_finish(CBB* cbb, uint8_t** out_data, size_t* out_len) {
    if (cbb == nullptr || cbb->is_child || !CBB_flush(cbb)) return 0;
    if (out_data != nullptr) *out_data = cbb->own_base.buf;
    if (out_len != nullptr) *out_len = cbb->own_base.len;
    // Without out_data nobody would receive the growing buffer, so it is freed here.
    if (out_data == nullptr && cbb->own_base.can_resize) OPENSSL_free(cbb->own_base.buf);
    cbb->own_base.buf = nullptr;  // handed over
    CBB_zero(cbb);
    return 1;
}

const uint8_t* CBB_data(const CBB* cbb) {
    if (cbb == nullptr || cbb->base == nullptr) return nullptr;
    // A child's data begins after its prefix; a top-level builder's begins at the start of the
    // buffer.
    return cbb->base->buf + (cbb->is_child ? cbb->offset + cbb->len_len : 0);
}

size_t CBB_len(const CBB* cbb) {
    if (cbb == nullptr || cbb->base == nullptr) return 0;
    return cbb->base->len - (cbb->is_child ? cbb->offset + cbb->len_len : 0);
}

int CBB_add_u8_length_prefixed(CBB* cbb, CBB* out_contents) { return open_child(cbb, out_contents, 1, false); }
int CBB_add_u16_length_prefixed(CBB* cbb, CBB* out_contents) { return open_child(cbb, out_contents, 2, false); }
int CBB_add_u24_length_prefixed(CBB* cbb, CBB* out_contents) { return open_child(cbb, out_contents, 3, false); }

int CBB_add_asn1(CBB* cbb, CBB* out_contents, unsigned tag) {
    // Only low tag numbers (identifier octet below 0x1F in its number bits) are written.
    if (tag > 0xFF || (tag & 0x1F) == 0x1F) return cbb && cbb->base ? fail(cbb->base) : false;
    // The tag goes out before the child opens, so the child's offset marks the length byte. A
    // SEQUENCE with three content bytes starts 30 03.
    return CBB_add_u8(cbb, static_cast<uint8_t>(tag)) && open_child(cbb, out_contents, 1, true);
}

void CBB_discard_child(CBB* cbb) {
    if (cbb == nullptr || cbb->child == nullptr) return;
    // Rewinds to the child's prefix position, dropping prefix and contents while keeping the
    // allocated capacity.
    cbb->base->len = cbb->child->offset;
    cbb->child->base = nullptr;
    cbb->child = nullptr;
}

int CBB_add_space(CBB* cbb, uint8_t** out_data, size_t len) {
    if (!CBB_flush(cbb)) return 0;
    uint8_t* out = reserve(cbb->base, len);
    if (out == nullptr) return 0;
    if (out_data != nullptr) *out_data = out;
    return 1;
}

int CBB_add_bytes(CBB* cbb, const uint8_t* data, size_t len) {
    uint8_t* out = nullptr;
    if (!CBB_add_space(cbb, &out, len)) return 0;
    // The length test avoids handing memcpy a null data pointer when there is nothing to copy.
    if (len != 0) std::memcpy(out, data, len);
    return 1;
}

int CBB_add_zeros(CBB* cbb, size_t len) {
    uint8_t* out = nullptr;
    if (!CBB_add_space(cbb, &out, len)) return 0;
    if (len != 0) std::memset(out, 0, len);
    return 1;
}

int CBB_add_u8(CBB* cbb, uint8_t value) { return add_big_endian(cbb, value, 1); }
int CBB_add_u16(CBB* cbb, uint16_t value) { return add_big_endian(cbb, value, 2); }
int CBB_add_u24(CBB* cbb, uint32_t value) {
    // A value over 24 bits poisons the builder rather than losing its top byte.
    if (value > 0xFFFFFF) return cbb && cbb->base ? fail(cbb->base) : false;
    return add_big_endian(cbb, value, 3);
}
int CBB_add_u32(CBB* cbb, uint32_t value) { return add_big_endian(cbb, value, 4); }
int CBB_add_u64(CBB* cbb, uint64_t value) { return add_big_endian(cbb, value, 8); }
int CBB_add_u16le(CBB* cbb, uint16_t value) { return add_little_endian(cbb, value, 2); }
int CBB_add_u32le(CBB* cbb, uint32_t value) { return add_little_endian(cbb, value, 4); }
int CBB_add_u64le(CBB* cbb, uint64_t value) { return add_little_endian(cbb, value, 8); }

// Examples: 0 encodes as 02 01 00, 127 as 02 01 7F, 128 as 02 02 00 80 and 256 as 02 02 01 00.
int CBB_add_asn1_uint64(CBB* cbb, uint64_t value) {
    CBB child;
    if (!CBB_add_asn1(cbb, &child, CBB_ASN1_INTEGER)) return 0;
    // Minimal two's complement: no leading zero byte unless the top bit would read as a sign.
    bool started = false;
    for (int i = 7; i >= 0; --i) {
        uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
        if (!started) {
            // Skips leading zero bytes but keeps the last one, so that zero still has one content
            // byte.
            if (byte == 0 && i != 0) continue;
            if (byte & 0x80) {
                if (!CBB_add_u8(&child, 0)) return 0;
            }
            started = true;
        }
        if (!CBB_add_u8(&child, byte)) return 0;
    }
    // Flushes before returning because cbb still points at the local child, which is about to go
    // out of scope.
    return CBB_flush(cbb);
}

int CBB_add_asn1_octet_string(CBB* cbb, const uint8_t* data, size_t len) {
    CBB child;
    return CBB_add_asn1(cbb, &child, CBB_ASN1_OCTETSTRING) && CBB_add_bytes(&child, data, len) &&
           CBB_flush(cbb);
}

}  // extern "C"
