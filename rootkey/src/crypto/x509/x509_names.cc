/*
 * Prints parsed names as text, compares them, and uses that comparison to test and search
 * certificate records linked through `next`. The printer appends one piece at a time behind a
 * running `used` offset, and a piece that does not fit whole is cut off again. The comparison goes
 * attribute by attribute in stored order and finishes with the e-mail address. Nothing here
 * allocates or frees memory.
 */
#include "crypto/x509/x509_names.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace {

const char* attribute_label(uint32_t type) {
    switch (type) {
        case X509_ATTR_NONE: return "[N/A]";
        case X509_ATTR_DC: return "DC";
        case X509_ATTR_CN: return "CN";
        case X509_ATTR_C: return "C";
        case X509_ATTR_L: return "L";
        case X509_ATTR_ST: return "ST";
        case X509_ATTR_O: return "O";
        case X509_ATTR_OU: return "OU";
        case X509_ATTR_UID: return "UID";
        case X509_ATTR_DNQ: return "DNQ";
        default: return "?";
    }
}

// Keeps a piece that snprintf wrote only when it fit whole; false otherwise.
bool keep(char* text, size_t room, size_t* used, int n) {
    // snprintf returns the length it wanted to write, without the terminator, so n equal to `room`
    // is already too long. A 9-character piece needs a room of 10.
    if (n < 0 || static_cast<size_t>(n) >= room) {
        text[*used] = '\0';
        return false;
    }
    *used += static_cast<size_t>(n);
    return true;
}

// The value is not terminated, hence the explicit precision. The trailing separator must fit as
// well: "C=NO, " needs 7 bytes of room although only "C=NO" may remain in the end.
bool append_pair(char* text, size_t capacity, size_t* used, const X509NameAttribute& a) {
    size_t room = capacity - *used;
    int n = snprintf(text + *used, room, "%s=%.*s, ", attribute_label(a.type), static_cast<int>(a.length),
                     reinterpret_cast<const char*>(a.value));
    return keep(text, room, used, n);
}

bool append_email(char* text, size_t capacity, size_t* used, const X509ByteRef& email) {
    size_t room = capacity - *used;
    int n = snprintf(text + *used, room, "/emailAddress=%.*s", static_cast<int>(email.length),
                     reinterpret_cast<const char*>(email.bytes));
    return keep(text, room, used, n);
}

bool is_blank(uint8_t c) { return c == ' ' || c == '\t'; }

// Blanks are trimmed at both ends only, so " Oslo" equals "OSLO" but inner blanks count. Length
// decides before content: "Z" comes before "AA".
int compare_values(const uint8_t* a, uint32_t aLength, const uint8_t* b, uint32_t bLength) {
    while (aLength > 0 && is_blank(a[0])) ++a, --aLength;
    while (aLength > 0 && is_blank(a[aLength - 1])) --aLength;
    while (bLength > 0 && is_blank(b[0])) ++b, --bLength;
    while (bLength > 0 && is_blank(b[bLength - 1])) --bLength;
    if (aLength != bLength) return aLength < bLength ? -1 : 1;
    // Absent values may have null pointers; two of them are equal here and never reach
    // strncasecmp.
    if (aLength == 0) return 0;
    int c = strncasecmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), aLength);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

void x509v3NameToString(const X509Name* name, char* text, size_t capacity) {
    if (text == nullptr || capacity == 0) return;
    text[0] = '\0';
    if (name == nullptr) return;
    size_t used = 0;
    uint32_t count = name->count < X509_NAME_MAX_ATTRIBUTES ? name->count : X509_NAME_MAX_ATTRIBUTES;
    for (uint32_t i = 0; i < count; ++i) {
        if (!append_pair(text, capacity, &used, name->attributes[i])) break;
    }
    // Each kept pair ends in a separator, so the last one is removed before the address: "C=NO, "
    // becomes "C=NO", then "C=NO/emailAddress=...". The test on `used` covers a name with no pair
    // printed.
    if (used >= 2 && text[used - 2] == ',' && text[used - 1] == ' ') {
        used -= 2;
        text[used] = '\0';
    }
    if (name->emailAddress.bytes != nullptr)
        append_email(text, capacity, &used, name->emailAddress);
    text[capacity - 1] = '\0';
}

// The i-th attributes are paired, so the same attributes in another order are unequal. The
// alternative-name fields of the record take no part.
int x509_name_compare(const X509Name* a, const X509Name* b) {
    if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
    if (a->count != b->count) return a->count < b->count ? -1 : 1;
    uint32_t count = a->count < X509_NAME_MAX_ATTRIBUTES ? a->count : X509_NAME_MAX_ATTRIBUTES;
    for (uint32_t i = 0; i < count; ++i) {
        const X509NameAttribute& x = a->attributes[i];
        const X509NameAttribute& y = b->attributes[i];
        if (x.type != y.type) return -1;
        int c = compare_values(x.value, x.length, y.value, y.length);
        if (c != 0) return c;
    }
    return compare_values(a->emailAddress.bytes, a->emailAddress.length, b->emailAddress.bytes,
                          b->emailAddress.length);
}

// Only the two names are compared; no signature is verified.
int x509_cert_is_self_signed(const ParsedCert* cert) {
    return cert != nullptr && x509_name_compare(&cert->issuer, &cert->subject) == 0 ? 1 : 0;
}

// Returns the record in the list itself, not a copy. A null name matches no record, because a
// subject in the list is never null.
ParsedCert* x509_cert_find_by_subject(ParsedCert* first, const X509Name* name) {
    for (ParsedCert* cert = first; cert != nullptr; cert = cert->next)
        if (x509_name_compare(&cert->subject, name) == 0) return cert;
    return nullptr;
}

void x509_cert_clear(ParsedCert* cert) {
    if (cert != nullptr) std::memset(cert, 0, sizeof *cert);
}

void x509_cert_list_clear(ParsedCert* first) {
    while (first != nullptr) {
        // Clearing a record also zeroes its `next`, so the link must be read first.
        ParsedCert* next = first->next;
        x509_cert_clear(first);
        first = next;
    }
}
