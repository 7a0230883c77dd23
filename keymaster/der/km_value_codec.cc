// The contents octets of each primitive type, read and written in their DER form.
#include "der/km_value_codec.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

namespace km_asn1_detail {

int base_type(int vtype) { return vtype & ~KM_V_NEG; }

bool is_integer_like(int vtype) {
    int b = base_type(vtype);
    return b == KM_V_INTEGER || b == KM_V_ENUMERATED;
}

namespace {

// Content octets of an integer from sign and magnitude: the shortest two's complement form.
bool integer_contents(const km_asn1_string* s, km_cbb* out) {
    const uint8_t* m = s->data;
    size_t n = s->length;
    while (n > 0 && m[0] == 0) {
        m++;
        n--;
    }
    if (n == 0) {
        static const uint8_t zero = 0;
        return km_cbb_add_bytes(out, &zero, 1);
    }
    uint8_t tmp[9];
    uint8_t* buf = n + 1 <= sizeof(tmp) ? tmp : static_cast<uint8_t*>(malloc(n + 1));
    if (!buf) return false;
    buf[0] = 0;
    memcpy(buf + 1, m, n);
    if (s->type & KM_V_NEG) {
        // Negate the (n+1)-byte big-endian magnitude: invert, then add one.
        for (size_t i = 0; i <= n; i++) buf[i] = static_cast<uint8_t>(~buf[i]);
        for (size_t i = n + 1; i-- > 0;) {
            if (++buf[i] != 0) break;
        }
    }
    size_t start = 0;
    // DER: drop a leading byte that only repeats the sign of the next one.
    while (start < n && ((buf[start] == 0x00 && !(buf[start + 1] & 0x80)) ||
                         (buf[start] == 0xFF && (buf[start + 1] & 0x80)))) {
        start++;
    }
    bool ok = km_cbb_add_bytes(out, buf + start, n + 1 - start);
    OPENSSL_cleanse(buf, n + 1);  // a big number may be secret
    if (buf != tmp) free(buf);
    return ok;
}


bool printable_char(uint8_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return strchr(" '()+,-./:=?", c) != nullptr && c != 0;
}

// Reads a negative integer's contents: the magnitude is their two's complement, computed in
// place. Rare (no request field is negative), hence out of line.
bool negative_integer_read(km_asn1_string* s, int b, const uint8_t* c, size_t n) {
    s->type = b | KM_V_NEG;
    if (!km_asn1_string_set(s, c, n)) return false;
    uint8_t* mag = s->data;
    for (size_t i = 0; i < n; i++) mag[i] = static_cast<uint8_t>(~mag[i]);
    for (size_t i = n; i-- > 0;) {
        if (++mag[i] != 0) break;
    }
    size_t skip = 0;
    while (skip + 1 < n && mag[skip] == 0) skip++;
    memmove(mag, mag + skip, n - skip);
    mag[n - skip] = 0;
    s->length = n - skip;
    return true;
}

// Reads the contents of an INTEGER or ENUMERATED of base type `b`. Inline: most fields of every
// request are small integers, and a non-negative one of up to eight bytes is stored as a word.
bool integer_read(km_asn1_string* s, int b, const uint8_t* c, size_t n) {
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

// value_read of any type but integers, enumerations and borrowed octet strings.
bool other_value_read(km_asn1_string* s, int b, km_cbs contents) {
    const uint8_t* c = contents.data;
    size_t n = contents.len;
    s->type = b;
    if (b == KM_V_BOOLEAN) {
        // X.690 11.1: DER booleans are 0x00 or 0xFF.
        return n == 1 && (c[0] == 0x00 || c[0] == 0xFF) && km_asn1_string_set(s, c, 1);
    }
    if (b == KM_V_NULL) return n == 0 && km_asn1_string_set(s, c, 0);
    if (b == KM_V_PRINTABLE_STRING) {
        for (size_t i = 0; i < n; i++) {
            if (!printable_char(c[i])) return false;
        }
    }
    return km_asn1_string_set(s, c, n);
}

}  // namespace

bool value_read(km_asn1_string* s, int vtype, km_cbs contents, bool borrow) {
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

km_asn1_string* value_from_contents(int vtype, km_cbs contents, bool borrow) {
    km_asn1_string* s = km_asn1_string_new(base_type(vtype));
    if (s && !value_read(s, vtype, contents, borrow)) {
        km_asn1_string_free(s);
        return nullptr;
    }
    return s;
}

bool value_contents(const km_asn1_string* s, int vtype, km_cbb* out) {
    int b = base_type(vtype);
    if (base_type(s->type) != b) return false;
    if (is_integer_like(b)) return integer_contents(s, out);
    if (b == KM_V_NULL) return true;
    if (b == KM_V_BOOLEAN) {
        uint8_t v = (s->length && s->data[0]) ? 0xFF : 0x00;
        return km_cbb_add_bytes(out, &v, 1);
    }
    return km_cbb_add_bytes(out, s->data, s->length);
}

void value_set_default(km_asn1_string* s, int vtype) {
    int b = base_type(vtype);
    release_contents(s);
    memset(s->small, 0, sizeof(s->small));
    s->type = b;
    s->data = s->small;
    s->length = (is_integer_like(b) || b == KM_V_BOOLEAN) ? 1 : 0;
}

km_asn1_string* value_new_default(int vtype) {
    km_asn1_string* s = km_asn1_string_new(base_type(vtype));
    if (s) value_set_default(s, vtype);
    return s;
}

}  // namespace km_asn1_detail
