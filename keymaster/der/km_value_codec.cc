// The contents octets of each primitive type, read and written in their DER form.
#include "der/km_value_codec.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

namespace km_asn1_detail {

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

}  // namespace

// Reads a negative integer's contents: the magnitude is their two's complement, computed in
// place.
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

km_asn1_string* value_new_default(int vtype) {
    km_asn1_string* s = km_asn1_string_new(base_type(vtype));
    if (s) value_set_default(s, vtype);
    return s;
}

}  // namespace km_asn1_detail
