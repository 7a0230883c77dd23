/*
 * Decodes the AlgorithmIdentifier, Name and Time structures of a certificate from the front of a
 * DER view into records the caller owns. A successful read leaves the view after the element, so
 * calls can follow one another through a SEQUENCE. Values are kept as pointers into the DER with a
 * length, not copied. A Name is walked one RDN at a time: the object identifier selects an
 * attribute type or the separate e-mail field, and one bad RDN refuses the whole name.
 */
#include "crypto/x509/x509_fields.h"

#include "crypto/x509/asn1_reader.h"

#include <cstring>

namespace {

constexpr uint32_t kTagUtcTime = 23;
constexpr uint32_t kTagGeneralizedTime = 24;
constexpr size_t kUtcTimeLength = 13;          // YYMMDDhhmmssZ
constexpr size_t kGeneralizedTimeLength = 15;  // YYYYMMDDhhmmssZ

// Attribute object identifiers of names.
constexpr uint32_t kAttributeTypeArcs[] = {2, 5, 4};
constexpr uint32_t kDomainComponent[] = {0, 9, 2342, 19200300, 100, 1, 25};
constexpr uint32_t kUserId[] = {0, 9, 2342, 19200300, 100, 1, 1};
// Tested by parse_rdn itself, ahead of attribute_type, because the address goes to its own field
// of the name and not into an attribute slot.
constexpr uint32_t kEmailAddress[] = {1, 2, 840, 113549, 1, 9, 1};

// The count must match too, since x509OidStartsWith alone would accept a longer identifier with
// the same leading arcs.
bool oid_equals(const Asn1Oid& oid, const uint32_t* arcs, uint32_t count) {
    return oid.count == count && x509OidStartsWith(oid, arcs, count);
}

// The attribute type of a 2.5.4.X arc; X509_ATTR_NONE for the arcs names do not keep.
uint32_t attribute_type_of(uint32_t arc) {
    switch (arc) {
        case 3: return X509_ATTR_CN;
        case 6: return X509_ATTR_C;
        case 7: return X509_ATTR_L;
        case 8: return X509_ATTR_ST;
        case 10: return X509_ATTR_O;
        case 11: return X509_ATTR_OU;
        case 46: return X509_ATTR_DNQ;
        default: return X509_ATTR_NONE;
    }
}

uint32_t attribute_type(const Asn1Oid& oid) {
    if (oid.count == 4 && x509OidStartsWith(oid, kAttributeTypeArcs, 3)) return attribute_type_of(oid.arcs[3]);
    if (oid_equals(oid, kDomainComponent, 7)) return X509_ATTR_DC;
    if (oid_equals(oid, kUserId, 7)) return X509_ATTR_UID;
    return X509_ATTR_NONE;
}

// One RelativeDistinguishedName; only its first attribute is read.
bool parse_rdn(DerView* names, X509Name* name) {
    DerElement set, attribute, value;
    // This moves `names` past the whole SET, so the loop in x509ParseName continues with the next
    // RDN even when this SET holds further attributes.
    if (!derNextUniversal(names, ASN1_TAG_SET, &set)) return false;
    if (!derNextUniversal(&set.contents, ASN1_TAG_SEQUENCE, &attribute)) return false;
    Asn1Oid oid;
    const uint8_t* next = nullptr;
    DerView fields = attribute.contents;
    if (asn1ParseOidElement(fields.data, fields.length, &oid, &next) != 0) return false;
    // The identifier's end is known only through `next`; stepping over that many bytes puts the
    // attribute value at the front of `fields`.
    if (!derTake(&fields, static_cast<size_t>(next - fields.data), nullptr)) return false;
    if (!derNext(&fields, &value) || value.header.cls != ASN1_CLASS_UNIVERSAL) return false;

    const uint8_t* bytes = value.contents.data;
    uint32_t length = static_cast<uint32_t>(value.contents.length);
    if (oid_equals(oid, kEmailAddress, 7)) {
        if (x509HasZeroByte(bytes, length)) return false;
        // A later address replaces an earlier one, and neither counts towards
        // X509_NAME_MAX_ATTRIBUTES.
        name->emailAddress = X509ByteRef{bytes, length};
        return true;
    }
    uint32_t type = attribute_type(oid);
    // Leaving before the checks below means that an attribute which is not kept cannot fail the
    // name through its bytes or a full table.
    if (type == X509_ATTR_NONE) return true;  // skipped
    if (x509HasZeroByte(bytes, length) || name->count >= X509_NAME_MAX_ATTRIBUTES) return false;
    name->attributes[name->count++] = X509NameAttribute{type, bytes, length};
    return true;
}

// Writes `value` only when every character is a digit. Callers pass two or four digits, so the
// largest result is 9999 and the sum cannot overflow.
bool read_digits(const uint8_t* text, size_t count, uint32_t* value) {
    uint32_t v = 0;
    for (size_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    *value = v;
    return true;
}

}  // namespace

bool x509OidStartsWith(const Asn1Oid& oid, const uint32_t* arcs, uint32_t count) {
    // The second test bounds the loop by ASN1_OID_MAX_ARCS whatever count the caller passes.
    if (oid.count < count || count > ASN1_OID_MAX_ARCS) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (oid.arcs[i] != arcs[i]) return false;
    return true;
}

bool x509HasZeroByte(const uint8_t* bytes, size_t length) {
    // The length test comes first so that an empty value, whose pointer may be null, never reaches
    // memchr.
    return length != 0 && std::memchr(bytes, 0, length) != nullptr;
}

// `parameterOid` is written only when the parameters are an object identifier; otherwise it keeps
// what the record held, so callers should pass a zeroed record as x509v3ParseCertificate does.
int x509ParseAlgorithmIdentifier(DerView* view, X509AlgorithmIdentifier* algorithm) {
    DerElement sequence;
    if (!derNextUniversal(view, ASN1_TAG_SEQUENCE, &sequence)) return -1;
    DerView fields = sequence.contents;
    const uint8_t* next = nullptr;
    if (asn1ParseOidElement(fields.data, fields.length, &algorithm->algorithm, &next) != 0) return -2;
    if (!derTake(&fields, static_cast<size_t>(next - fields.data), nullptr)) return -1;
    // -1 stays in place when no parameters follow, and also when the only parameter is an object
    // identifier: a named curve shows in `parameterOid`, not in the length.
    algorithm->parameterLength = -1;
    algorithm->parameters = nullptr;

    DerElement element;
    // A named curve (or any object identifier) as parameters is decoded for the key readers.
    if (derPeek(fields, &element) && asn1IsUniversal(element.header, ASN1_TAG_OID)) {
        if (asn1ParseOid(element.contents.data, element.contents.length, &algorithm->parameterOid) != 0) return -1;
        derNext(&fields, &element);
    }
    if (derEmpty(fields)) return 0;
    if (!derNext(&fields, &element)) return -1;
    if (element.header.cls != ASN1_CLASS_UNIVERSAL) return 0;
    if (element.header.tag == ASN1_TAG_NULL) {
        algorithm->parameterLength = 0;
    } else {
        // Length and pointer cover the contents only, without the tag and length octets of the
        // parameter element.
        algorithm->parameterLength = static_cast<int32_t>(element.contents.length);
        algorithm->parameters = element.contents.data;
    }
    return 0;
}

// Attributes are appended at name->count, so the record must be zeroed beforehand. An empty
// SEQUENCE succeeds and leaves a name without attributes.
int x509ParseName(DerView* view, X509Name* name) {
    DerElement sequence;
    bool ok = derNextUniversal(view, ASN1_TAG_SEQUENCE, &sequence);
    DerView names = sequence.contents;
    while (ok && !derEmpty(names)) ok = parse_rdn(&names, name);
    if (ok) return 0;
    // A name is kept whole or not at all.
    std::memset(name, 0, sizeof *name);
    return -1;
}

// "491231235959Z" is read as 2049-12-31 23:59:59, while "500101000000Z" falls in 1950. A
// four-digit year is taken as written.
int x509ParseTime(DerView* view, X509Time* time) {
    DerElement element;
    if (!derNext(view, &element) || element.header.cls != ASN1_CLASS_UNIVERSAL) return -1;
    size_t yearDigits;
    // Tag and length are tested together, which fixes the position of each digit pair and keeps
    // the reads below inside the contents.
    if (element.header.tag == kTagUtcTime && element.contents.length == kUtcTimeLength) {
        yearDigits = 2;
    } else if (element.header.tag == kTagGeneralizedTime && element.contents.length == kGeneralizedTimeLength) {
        yearDigits = 4;
    } else {
        return -1;
    }
    const uint8_t* text = element.contents.data;
    if (text[element.contents.length - 1] != 'Z') return -1;
    uint32_t year, month, day, hour, minute, second;
    const uint8_t* p = text + yearDigits;
    if (!read_digits(text, yearDigits, &year) || !read_digits(p, 2, &month) || !read_digits(p + 2, 2, &day) ||
        !read_digits(p + 4, 2, &hour) || !read_digits(p + 6, 2, &minute) || !read_digits(p + 8, 2, &second))
        return -1;
    // Two-digit years: RFC 5280 4.1.2.5.1 reads 50 and above as 19xx.
    if (yearDigits == 2) year += year < 50 ? 2000 : 1900;
    // The narrowing loses nothing: a year is at most 9999 and the two-digit fields at most 99.
    time->year = static_cast<uint16_t>(year);
    time->month = static_cast<uint8_t>(month);
    time->day = static_cast<uint8_t>(day);
    time->hour = static_cast<uint8_t>(hour);
    time->minute = static_cast<uint8_t>(minute);
    time->second = static_cast<uint8_t>(second);
    time->text = text;
    time->closingZ = text + element.contents.length - 1;
    return 0;
}
