/*
 * Builds the in-memory value trees that the ASN.1 encoder turns into extensions and names, and
 * formats validity times as text. A tree is an array of values closed by a terminator, and a
 * container's data points to another such array. Extensions hold their value already encoded,
 * while names stay as trees until the certificate is written. The two kinds own different memory,
 * so each has its own free function, and both leave OIDs alone because the trees only borrow them.
 */
#include "crypto/x509/asn1_builders.h"

#include "common/log/log.h"
#include "common/rk_errors.h"
#include "common/rk_variant.h"
#include "common/tee/crypto_alloc.h"
#include "crypto/x509/asn1_encoder.h"

#include <cstring>

namespace {

// The BOOLEAN entry writes TRUE for any non-null data.
const uint8_t kTrue = 0xFF;

// Both range tests rely on the order of the ASN1_VAL constants, so a new type must not be slipped
// in between without checking them.
bool is_container(uint32_t type) { return type >= ASN1_VAL_SEQUENCE && type <= ASN1_VAL_CONTEXT_3; }
bool is_text(uint32_t type) { return type >= ASN1_VAL_UTF8_STRING && type <= ASN1_VAL_UTC_TIME; }

Asn1Value* new_values(size_t count) {
    return static_cast<Asn1Value*>(cryptoMalloc(count * sizeof(Asn1Value)));
}

// Wraps `length` bytes (owned by the new record) as an OCTET STRING extension value.
Asn1Value* make_extension(const Asn1OidRef* oid, uint8_t* owned, size_t length, int critical) {
    // The new record takes over `owned` at once. On failure it is freed here too, so callers must
    // not free it again.
    Asn1Bytes* octets = static_cast<Asn1Bytes*>(cryptoMalloc(sizeof(Asn1Bytes)));
    // Room for the OID, the optional BOOLEAN, the OCTET STRING and the terminator; a non-critical
    // extension leaves the last slot unused.
    Asn1Value* extension = new_values(4);
    if (octets == nullptr || extension == nullptr || length > ASN1_MAX_CONTENTS) {
        cryptoFree(octets);
        cryptoFree(extension);
        cryptoFree(owned);
        return nullptr;
    }
    *octets = Asn1Bytes{static_cast<uint32_t>(length), owned, 0};
    size_t i = 0;
    extension[i++] = asn1_value(ASN1_VAL_OID, oid);
    // DER leaves out a field that equals its default, and critical defaults to FALSE, so the
    // BOOLEAN appears only when it is TRUE.
    if (critical != 0) extension[i++] = asn1_value(ASN1_VAL_BOOLEAN, &kTrue);
    extension[i++] = asn1_value(ASN1_VAL_OCTET_STRING, octets);
    extension[i] = asn1_end();
    return extension;
}

// Ties an attribute type to the OID and the string type it is written with.
struct NameRow {
    uint32_t type;
    Asn1OidRef oid;
    uint32_t stringType;
};

#if RK_NAME_HAS_DC
constexpr uint32_t kArcsDc[] = {0, 9, 2342, 19200300, 100, 1, 25};
#endif
// The arc arrays have static lifetime, so name trees can point at the table's OIDs without copying
// or freeing them.
constexpr uint32_t kArcsCn[] = {2, 5, 4, 3};
constexpr uint32_t kArcsC[] = {2, 5, 4, 6};
constexpr uint32_t kArcsL[] = {2, 5, 4, 7};
constexpr uint32_t kArcsO[] = {2, 5, 4, 10};
constexpr uint32_t kArcsOu[] = {2, 5, 4, 11};
constexpr uint32_t kArcsUid[] = {0, 9, 2342, 19200300, 100, 1, 1};
constexpr uint32_t kArcsDnq[] = {2, 5, 4, 46};

// ST has no row: the applications never write a stateOrProvinceName.
constexpr NameRow kNameRows[] = {
#if RK_NAME_HAS_DC
    {X509_ATTR_DC, {7, kArcsDc}, ASN1_VAL_IA5_STRING},
#endif
    {X509_ATTR_CN, {4, kArcsCn}, ASN1_VAL_UTF8_STRING},
    {X509_ATTR_C, {4, kArcsC}, ASN1_VAL_PRINTABLE_STRING},
    {X509_ATTR_L, {4, kArcsL}, ASN1_VAL_UTF8_STRING},
    {X509_ATTR_O, {4, kArcsO}, ASN1_VAL_UTF8_STRING},
    {X509_ATTR_OU, {4, kArcsOu}, ASN1_VAL_UTF8_STRING},
    {X509_ATTR_UID, {7, kArcsUid}, ASN1_VAL_UTF8_STRING},
    {X509_ATTR_DNQ, {4, kArcsDnq}, ASN1_VAL_PRINTABLE_STRING},
};

// A type without a row gives null, which makes asn1_build_name refuse the whole name.
const NameRow* name_row(uint32_t type) {
    for (const NameRow& row : kNameRows)
        if (row.type == type) return &row;
    return nullptr;
}

// UTCTime holds the years 1950 to 2049 (RFC 5280 4.1.2.5.1); GeneralizedTime four digits.
constexpr uint32_t kUtcFirstYear = 1950;
constexpr uint32_t kUtcLastYear = 2049;
constexpr uint32_t kLastFourDigitYear = 9999;

// Each field is checked on its own so that its digits fit the text; a leap second, written as 60,
// is refused.
bool time_in_range(const X509Time& t) {
    return t.year <= kLastFourDigitYear && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
           t.hour <= 23 && t.minute <= 59 && t.second <= 59;
}

size_t text_capacity(const X509Time& t) {
    return asn1_time_value_type(t.year) == ASN1_VAL_UTC_TIME ? ASN1_UTC_TIME_TEXT
                                                             : ASN1_GENERALIZED_TIME_TEXT;
}

char* put_two_digits(char* out, unsigned value) {
    *out++ = static_cast<char>('0' + value / 10 % 10);
    *out++ = static_cast<char>('0' + value % 10);
    return out;
}

// YYMMDDhhmmssZ or YYYYMMDDhhmmssZ; the fields are in range, so each takes its digits.
void format_time(char* out, const X509Time& t) {
    // Only GeneralizedTime carries the century: 2050 is written as 20 then 50, while 2049 becomes
    // just 49.
    if (asn1_time_value_type(t.year) == ASN1_VAL_GENERALIZED_TIME) out = put_two_digits(out, t.year / 100u);
    out = put_two_digits(out, t.year % 100u);
    out = put_two_digits(out, t.month);
    out = put_two_digits(out, t.day);
    out = put_two_digits(out, t.hour);
    out = put_two_digits(out, t.minute);
    out = put_two_digits(out, t.second);
    *out++ = 'Z';
    *out = '\0';
}

}  // namespace

Asn1Value* asn1_build_ext(const Asn1OidRef* oid, const Asn1Value* value, int critical) {
    if (oid == nullptr || value == nullptr) {
        LOG_E("asn1_build_ext: incomplete value");
        return nullptr;
    }
    // asn1_check_values walks up to a terminator, so the single value is placed in a list that has
    // one.
    Asn1Value one[2] = {*value, asn1_end()};
    size_t size = asn1_value_size(value);
    // A tagged value takes at least two bytes, so a size of 0 means an empty raw value.
    if (asn1_check_values(one) != RK_OK || size == ASN1_SIZE_INVALID || size == 0) {
        LOG_E("asn1_build_ext: incomplete value");
        return nullptr;
    }
    uint8_t* encoded = static_cast<uint8_t*>(cryptoMalloc(size));
    if (encoded == nullptr) return nullptr;
    // A value of type ASN1_VAL_END looks like an empty list to the check above and is refused here
    // instead.
    if (asn1_gen_field(encoded, size, value) != RK_OK) {
        cryptoFree(encoded);
        LOG_E("asn1_build_ext: incomplete value");
        return nullptr;
    }
    return make_extension(oid, encoded, size, critical);
}

// Nothing here parses the bytes: they become the contents of the OCTET STRING as they are.
Asn1Value* asn1_build_ext_raw(const Asn1OidRef* oid, const uint8_t* bytes, size_t length, int critical) {
    if (oid == nullptr || bytes == nullptr || length == 0) return nullptr;
    uint8_t* copy = static_cast<uint8_t*>(cryptoMalloc(length));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, bytes, length);
    return make_extension(oid, copy, length, critical);
}

void asn1_free_ext(Asn1Value* extension) {
    if (extension == nullptr) return;
    // The OCTET STRING is at index 1 or 2 depending on the critical flag, so it is searched for by
    // type. The other entries point to a borrowed OID and a static TRUE byte, which must not be
    // freed.
    for (Asn1Value* v = extension; v->type != ASN1_VAL_END; ++v) {
        if (v->type != ASN1_VAL_OCTET_STRING || v->data == nullptr) continue;
        Asn1Bytes* octets = static_cast<Asn1Bytes*>(v->data);
        cryptoFree(const_cast<uint8_t*>(octets->bytes));
        cryptoFree(octets);
    }
    cryptoFree(extension);
}

Asn1Value* asn1_build_attr(const Asn1OidRef* oid, uint32_t stringType, const uint8_t* bytes, size_t length) {
    if (oid == nullptr || !is_text(stringType) || (bytes == nullptr && length != 0) || length > ASN1_MAX_CONTENTS)
        return nullptr;
    Asn1Value* outer = new_values(2);
    Asn1Value* inner = new_values(3);
    // The extra byte holds the terminator, which the encoder needs because it measures texts with
    // strlen.
    char* text = static_cast<char*>(cryptoMalloc(length + 1));
    if (outer == nullptr || inner == nullptr || text == nullptr) {
        cryptoFree(outer);
        cryptoFree(inner);
        cryptoFree(text);
        return nullptr;
    }
    if (length != 0) std::memcpy(text, bytes, length);
    text[length] = '\0';
    inner[0] = asn1_value(ASN1_VAL_OID, oid);
    inner[1] = asn1_value(stringType, text);
    inner[2] = asn1_end();
    outer[0] = asn1_value(ASN1_VAL_SEQUENCE, inner);
    outer[1] = asn1_end();
    return outer;
}

Asn1Value* asn1_build_name(const X509Name* name) {
    if (name == nullptr || name->count > X509_NAME_MAX_ATTRIBUTES) return nullptr;
    // One slot more than the attributes for the terminator, so a name with no attributes is a
    // valid empty list.
    Asn1Value* sets = new_values(name->count + 1);
    if (sets == nullptr) return nullptr;
    for (uint32_t i = 0; i < name->count; ++i) {
        const X509NameAttribute& attribute = name->attributes[i];
        const NameRow* row = name_row(attribute.type);
        // A null value counts as length 0 whatever the attribute says, and gives an empty string.
        Asn1Value* built = row != nullptr ? asn1_build_attr(&row->oid, row->stringType, attribute.value,
                                                            attribute.value != nullptr ? attribute.length : 0)
                                          : nullptr;
        if (built == nullptr) {
            LOG_E("Error while generation of attribute with id %d", static_cast<int>(attribute.type));
            asn1_free_values(sets);
            return nullptr;
        }
        // The built array already holds the SEQUENCE, so this entry makes SET { SEQUENCE { OID,
        // string } }.
        sets[i] = asn1_value(ASN1_VAL_SET, built);
    }
    sets[name->count] = asn1_end();
    return sets;
}

// Goes depth first, so a container's children are gone before its own array. OCTET STRING data is
// not released here, which is why extensions need asn1_free_ext.
void asn1_free_values(Asn1Value* values) {
    if (values == nullptr) return;
    for (Asn1Value* v = values; v->type != ASN1_VAL_END; ++v) {
        if (is_container(v->type)) {
            asn1_free_values(static_cast<Asn1Value*>(v->data));
        } else if (is_text(v->type)) {
            cryptoFree(v->data);
        }
    }
    cryptoFree(values);
}

int asn1_build_validity(char* notBefore, size_t notBeforeCapacity, char* notAfter,
                        size_t notAfterCapacity, const ParsedCert* times) {
    // Each capacity is judged by its own year: a validity from 2049 to 2051 needs 14 bytes for the
    // first text and 16 for the second.
    if (notBefore == nullptr || notAfter == nullptr || times == nullptr || !time_in_range(times->notBefore) ||
        !time_in_range(times->notAfter) || notBeforeCapacity < text_capacity(times->notBefore) ||
        notAfterCapacity < text_capacity(times->notAfter))
        return RK_ERR_BAD_ARG;
    format_time(notBefore, times->notBefore);
    format_time(notAfter, times->notAfter);
    return RK_OK;
}

// The capacity check and the formatting both decide through this function, so taking the entry's
// type from it as well keeps tag and text in agreement: 2049 gives UTCTime, 1949 and 2050
// GeneralizedTime.
uint32_t asn1_time_value_type(uint32_t year) {
    return year >= kUtcFirstYear && year <= kUtcLastYear ? ASN1_VAL_UTC_TIME : ASN1_VAL_GENERALIZED_TIME;
}
