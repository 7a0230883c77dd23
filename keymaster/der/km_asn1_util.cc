/*
 * Converts between plain numbers or byte ranges and ASN.1 values, joins, splits and masks octet
 * strings, and walks delimited bytes. The 32-bit readers go through asn1_get_uint32, and the
 * integer setters end in set_integer, which stores a sign and a magnitude, so reading a negative
 * value means negating the magnitude again. Functions that create a value return nullptr on
 * failure, after freeing what they had begun. The blob helpers and the tokenizer only point into
 * the caller's bytes, which must outlive the result.
 */
#include "der/km_asn1_util.h"

#include <cstdlib>
#include <cstring>

#include "log/km_log.h"

using km_asn1_detail::set_integer;

// Leaves *out untouched on failure, so callers must look at the return code. The length test
// counts stored bytes, not significant ones: five bytes are refused even when the first is zero.
int asn1_get_uint32(const km_asn1_string* in, uint32_t* out) {
    if (!km_asn1_is_integer(in)) return -1;
    if (in->length > 4 || in->length == 0 || !in->data) {
        KM_LOGW("%sasn1_get_uint32 failed. Invalid data or len: %d", static_cast<int>(in->length));
        return -1;
    }
    auto v = static_cast<uint32_t>(km_be_word(in->data, in->length));
    // Turns sign and magnitude back into the 32 bits that were stored. For 0xFFFFFFFB the setter
    // keeps a negative sign and magnitude 5, and 0 - 5 gives 0xFFFFFFFB again. The subtraction is
    // unsigned, so it wraps without undefined behaviour, even for 0x80000000.
    if (in->type & KM_V_NEG) v = 0u - v;
    *out = v;
    return 0;
}

int km_get_ASN1_INTEGER(const km_asn1_string* in, uint32_t* out) { return asn1_get_uint32(in, out); }

// Returns 0 on failure as well as for a stored zero. A caller that must tell the two apart needs
// km_get_ASN1_INTEGER.
uint32_t km_get_ASN1_INTEGER_u32(const km_asn1_string* in) {
    uint32_t v = 0;
    if (asn1_get_uint32(in, &v) != 0) {
        km_log_dbg(static_cast<uint64_t>(-1));
        return 0;
    }
    return v;
}

int km_get_ASN1_INTEGER_u64(const km_asn1_string* in, uint64_t* out) {
    // The exact type match refuses negative values, so an integer set from a 32-bit value of
    // 0x80000000 or more cannot be read here. *out is untouched on this path but is already zero
    // when the next check fails.
    if (!in || in->type != KM_V_INTEGER || in->length > 8) return -1;
    *out = 0;
    if (in->length == 0 || !in->data) return -1;
    *out = km_be_word(in->data, in->length);
    return 0;
}

km_asn1_string* km_set_ASN1_INTEGER(uint32_t value) {
    km_asn1_string* s = km_asn1_string_new(KM_V_INTEGER);
    // A failed allocation needs no check of its own: the setter returns false for null, and
    // freeing null does nothing.
    if (!km_ASN1_INTEGER_set(s, value)) {
        KM_LOGE("%sASN1_INTEGER_set() failed");
        km_asn1_string_free(s);
        return nullptr;
    }
    return s;
}

km_asn1_string* km_set_ASN1_ENUMERATED(uint32_t value) {
    km_asn1_string* s = km_set_ASN1_INTEGER(value);
    // Swaps the base type and keeps the sign flag. Without the flag, 0xFFFFFFFF, stored as -1,
    // would read back as 1.
    if (s) s->type = (s->type & KM_V_NEG) | KM_V_ENUMERATED;
    return s;
}

// Unlike the 32-bit setter, this one never stores a negative: 0xFFFFFFFF stays a positive
// four-byte integer here but becomes -1 there.
km_asn1_string* km_set_ASN1_INTEGER_u64(uint64_t value) {
    km_asn1_string* s = km_asn1_string_new(KM_V_INTEGER);
    if (!s || !set_integer(s, false, value)) {
        km_asn1_string_free(s);
        return nullptr;
    }
    return s;
}

// Overwrites an existing value, which ends up with the type INTEGER whatever it was before.
bool km_ASN1_INTEGER_set_u64(km_asn1_string* in, uint64_t value) {
    return in && set_integer(in, false, value);
}

size_t km_ASN1_INTEGER_magnitude_len(const km_asn1_string* in) {
    if (!in || !in->data) return 1;
    size_t n = in->length;
    const uint8_t* p = in->data;
    // Skips leading zeros but stops at the last byte, so 00 00 01 and a lone 00 both count as one
    // byte.
    while (n > 1 && p[0] == 0) {
        p++;
        n--;
    }
    return n ? n : 1;
}

// Copies the bytes, so the caller keeps its buffer. A length of exactly KM_MAX_OCTET_STRING is
// accepted, and with a zero length `bytes` is not read.
km_asn1_string* km_set_ASN1_OCTET_STRING(const uint8_t* bytes, size_t len) {
    if (len > KM_MAX_OCTET_STRING) {
        KM_LOGE("%sinvalid len: %zu > %d", len, static_cast<int>(KM_MAX_OCTET_STRING));
        return nullptr;
    }
    km_asn1_string* s = km_asn1_string_new(KM_V_OCTET_STRING);
    if (!s) {
        KM_LOGE("%sASN1_OCTET_STRING_new() failed");
        return nullptr;
    }
    if (!km_asn1_string_set(s, bytes, len)) {
        KM_LOGE("%sASN1_OCTET_STRING_set() failed");
        km_asn1_string_free(s);
        return nullptr;
    }
    return s;
}

// Appends the bytes of `second` to `first` and returns `first`, not a new value. Once bytes have
// been joined, `second` has been freed and must not be used again. When the allocation fails, both
// values are unchanged and still belong to the caller.
km_asn1_string* km_ASN1_OCTET_STRING_concat(km_asn1_string* first, km_asn1_string* second) {
    if (!first || !second) return nullptr;
    if (first->length == 0 && second->length == 0) return first;
    size_t total = first->length + second->length;
    auto* joined = static_cast<uint8_t*>(malloc(total + 1));
    if (!joined) return nullptr;
    if (first->length) memcpy(joined, first->data, first->length);
    if (second->length) memcpy(joined + first->length, second->data, second->length);
    joined[total] = 0;
    // The old bytes must be wiped before the adopt call, which lets go of the buffer that holds
    // them.
    km_asn1_string_cleanse(first);
    km_asn1_string_adopt(first, joined, total);
    km_asn1_string_free(second);
    return first;
}

// Cuts the last `n` bytes off `in` and returns them as a new value that the caller owns. With 48
// bytes and n = 16, `in` keeps bytes 0 to 31 and the result holds bytes 32 to 47. At least one
// byte must remain, so n equal to the length is refused, while n = 0 gives an empty tail.
km_asn1_string* km_ASN1_OCTET_STRING_split(km_asn1_string* in, size_t n) {
    if (!in || n >= in->length) {
        KM_LOGE("%sRequested length is too big. in->length = %d, len = %d", in ? static_cast<int>(in->length) : 0,
                static_cast<int>(n));
        return nullptr;
    }
    size_t keep = in->length - n;
    km_asn1_string* tail = km_asn1_string_new(KM_V_OCTET_STRING);
    if (!tail || !km_asn1_string_set(tail, in->data + keep, n)) {
        KM_LOGE("%sFailed to allocate memory");
        km_asn1_string_free(tail);
        return nullptr;
    }
    // Runs only after the tail has its own copy, so a failed allocation leaves `in` whole. The
    // buffer is not shrunk, so the moved bytes would otherwise stay behind the new end.
    memset(in->data + keep, 0, n);
    in->length = keep;
    return tail;
}

// Works in place on `target`. Lengths must match exactly, since the mask is neither repeated nor
// cut, and applying the same mask twice restores the target.
int km_ASN1_OCTET_STRING_xor(km_asn1_string* target, const km_asn1_string* mask) {
    if (!target || !mask || target->length != mask->length) return -1;
    for (size_t i = 0; i < target->length; i++) target->data[i] ^= mask->data[i];
    return 0;
}

const km_blob* km_blob_ref(const uint8_t* data, size_t len) {
    static km_blob ref;
    ref = {data, len};
    return &ref;
}

const km_blob* km_blob_ref_asn1(const km_asn1_string* s) {
    static km_blob ref;
    ref = s ? km_blob{s->data, s->length} : km_blob{nullptr, 0};
    return &ref;
}

// Counts the bytes before the first `c`, or the whole range when `c` does not occur. An empty or
// reversed range counts as 0.
size_t km_span_len(const uint8_t* begin, const uint8_t* end, uint8_t c) {
    if (!begin || !end || begin >= end) return 0;
    const void* hit = memchr(begin, c, static_cast<size_t>(end - begin));
    return hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - begin) : static_cast<size_t>(end - begin);
}

// Returns where the next call should start, and the caller must shorten `len` by the distance
// moved. For "a,b" the first call yields "a" and returns buf + 2, the second yields "b" and
// returns the end, and a call with len 0 returns nullptr. Adjacent delimiters give a token of
// length 0, but a delimiter at the very end gives no extra empty token.
const uint8_t* km_next_token(const uint8_t* buf, size_t len, uint8_t delimiter, const uint8_t** token,
                             size_t* token_len) {
    if (len == 0 || !buf) return nullptr;
    size_t n = km_span_len(buf, buf + len, delimiter);
    if (token) *token = buf;
    if (token_len) *token_len = n;
    return n < len ? buf + n + 1 : buf + len;
}
