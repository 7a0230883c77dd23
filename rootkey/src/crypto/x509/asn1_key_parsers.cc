// Key parsers over the DER header reader: each element must lie within its parent, and every
// component handed out points into the caller's buffer.

#include "common/log/log.h"
#include "common/rk_errors.h"
#include "crypto/x509/asn1_keys.h"
#include "crypto/x509/asn1_reader.h"

namespace {

// A cursor over the contents of one constructed element.
struct DerCursor {
    // First unread byte and one past the last byte of the parent's contents. Both point into the
    // caller's buffer, and next never passes end, since take() parses a child only within the
    // bytes between them.
    const uint8_t* next;
    const uint8_t* end;
};

// Opens the outer SEQUENCE and sets the cursor to its contents, so that end comes from the
// SEQUENCE's own length and not from the length of the buffer.
bool enter_sequence(const uint8_t* der, size_t length, DerCursor* cursor) {
    Asn1Header header;
    if (asn1ParseHeader(der, length, &header) != 0 || !asn1IsUniversal(header, ASN1_TAG_SEQUENCE) ||
        header.constructed == 0)
        return false;
    *cursor = DerCursor{header.contents, asn1End(header)};
    return true;
}

// Reads the next primitive element of the given universal tag. The cursor moves past it only on
// success, so successive calls must follow the order of the fields in the encoding.
bool take(DerCursor* cursor, uint32_t tag, Asn1Header* header) {
    if (cursor->next >= cursor->end) return false;
    if (asn1ParseHeader(cursor->next, static_cast<size_t>(cursor->end - cursor->next), header) != 0 ||
        !asn1IsUniversal(*header, tag) || header->constructed != 0)
        return false;
    cursor->next = asn1End(*header);
    return true;
}

// A non-empty INTEGER, its sign octet dropped: components are unsigned byte strings.
bool take_unsigned(DerCursor* cursor, const uint8_t** bytes, size_t* length) {
    Asn1Header header;
    if (!take(cursor, ASN1_TAG_INTEGER, &header) || header.length == 0) return false;
    *bytes = header.contents;
    *length = header.length;
    // A 2048-bit modulus with its top bit set arrives as 257 bytes, 00 first, and leaves as 256.
    // The length test keeps a lone 00, the number zero, as one byte.
    if (*length > 1 && (*bytes)[0] == 0x00) {
        ++*bytes;
        --*length;
    }
    return true;
}

}  // namespace

int rsa_public_key_parse(const uint8_t* der, size_t length, const uint8_t** n, size_t* nLength,
                         const uint8_t** e, size_t* eLength) {
    if (der == nullptr || n == nullptr || nLength == nullptr || e == nullptr || eLength == nullptr)
        return RK_ERR_BAD_ARG;
    DerCursor cursor;
    const uint8_t* nBytes = nullptr;
    size_t nSize = 0;
    Asn1Header exponent;
    // The calls run left to right on one cursor, n before e. Results stay in locals until all have
    // succeeded, so a failure leaves the caller's outputs untouched.
    if (!enter_sequence(der, length, &cursor) || !take_unsigned(&cursor, &nBytes, &nSize) ||
        !take(&cursor, ASN1_TAG_INTEGER, &exponent) || exponent.length == 0)
        return RK_ERR_COMPONENT;
    *n = nBytes;
    *nLength = nSize;
    *e = exponent.contents;  // taken unchanged
    *eLength = exponent.length;
    return RK_OK;
}

int rsa_private_key_parse(const uint8_t* der, size_t length, const uint8_t** d, size_t* dLength,
                          const uint8_t** n, size_t* nLength, const uint8_t** e, size_t* eLength) {
    if (der == nullptr || d == nullptr || dLength == nullptr) return RK_ERR_BAD_ARG;
    DerCursor cursor;
    Asn1Header version;
    const uint8_t* parts[3] = {};
    size_t sizes[3] = {};
    if (!enter_sequence(der, length, &cursor) || !take(&cursor, ASN1_TAG_INTEGER, &version))
        return RK_ERR_COMPONENT;
    // The fields after the version are n, e and d, so parts[2] is the private exponent. Whatever
    // follows d is not read.
    for (int i = 0; i < 3; ++i)
        if (!take_unsigned(&cursor, &parts[i], &sizes[i])) return RK_ERR_COMPONENT;
    *d = parts[2];
    *dLength = sizes[2];
    // n and e are optional: they are written only when all four pointers are given, and otherwise
    // just d is returned.
    if (n != nullptr && nLength != nullptr && e != nullptr && eLength != nullptr) {
        *n = parts[0];
        *nLength = sizes[0];
        *e = parts[1];
        *eLength = sizes[1];
    }
    return RK_OK;
}

int ec_public_key_parse(const uint8_t* point, size_t length, const uint8_t** x, size_t* xLength,
                        const uint8_t** y, size_t* yLength) {
    if (point == nullptr || length == 0 || x == nullptr || xLength == nullptr || y == nullptr ||
        yLength == nullptr)
        return RK_ERR_BAD_ARG;
    if (point[0] != 0x04) {
        LOG_E("ec_public_key_parse: it is not an uncompressed point");
        return RK_ERR_BAD_ARG;
    }
    // One prefix byte and two equal halves make an odd total, at least 3. A P-256 point has 65
    // bytes, so half is 32, X starts at offset 1 and Y at 33.
    if (length < 3 || length % 2 == 0) {
        LOG_E("ec_public_key_parse: bad size of key: %zu is not even", length - 1);
        return RK_ERR_BAD_ARG;
    }
    size_t half = (length - 1) / 2;
    *x = point + 1;
    *xLength = half;
    *y = point + 1 + half;
    *yLength = half;
    return RK_OK;
}

int ec_private_key_parse(const uint8_t* der, size_t length, const uint8_t** scalar, size_t* scalarLength) {
    if (der == nullptr || scalar == nullptr || scalarLength == nullptr) return RK_ERR_BAD_ARG;
    DerCursor cursor;
    Asn1Header version;
    Asn1Header octets;
    // The version is stepped over to reach the OCTET STRING; the optional curve and public key
    // behind it are not looked at.
    if (!enter_sequence(der, length, &cursor) || !take(&cursor, ASN1_TAG_INTEGER, &version) ||
        !take(&cursor, ASN1_TAG_OCTET_STRING, &octets))
        return RK_ERR_BAD_ARG;
    *scalar = octets.contents;
    *scalarLength = octets.length;
    return RK_OK;
}
