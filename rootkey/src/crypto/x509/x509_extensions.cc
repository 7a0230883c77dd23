/*
 * Reads a certificate's extension list into a ParsedCert. x509ParseExtensions takes one extension
 * after another; parse_extension splits it into OID, critical flag and value, and is_known decides
 * whether parse_known interprets the value or the extension is passed over. Key identifiers and
 * text names are recorded as pointers into the DER, which must therefore outlive the record, and
 * extensionFlags notes what was found. After an error the fields filled so far remain, so the
 * record is incomplete then.
 */
#include "crypto/x509/x509_extensions.h"

#include "common/log/log.h"
#include "crypto/x509/asn1_reader.h"
#include "crypto/x509/x509_fields.h"
#include "crypto/x509/x509_parser.h"

namespace {

constexpr uint32_t kCertificateExtensionArcs[] = {2, 5, 29};
constexpr uint32_t kSubjectKeyIdentifier = 14;
constexpr uint32_t kKeyUsage = 15;
constexpr uint32_t kSubjectAltName = 17;
constexpr uint32_t kIssuerAltName = 18;
constexpr uint32_t kBasicConstraints = 19;
constexpr uint32_t kAuthorityKeyIdentifier = 35;

constexpr uint8_t kDerTrue = 0xFF;
constexpr size_t kOidTextCapacity = 81;  // 80 characters and the terminator

// GeneralName choices (RFC 5280 4.2.1.6) that names keep.
constexpr uint32_t kRfc822Name = 1;
constexpr uint32_t kDnsName = 2;
constexpr uint32_t kUniformResourceIdentifier = 6;
constexpr uint32_t kIpAddress = 7;
constexpr uint32_t kRegisteredId = 8;

X509ByteRef byte_ref(const DerView& view) { return X509ByteRef{view.data, static_cast<uint32_t>(view.length)}; }

}  // namespace

bool x509ParseGeneralNames(DerView value, X509Name* name) {
    DerElement sequence, general;
    if (!derNextUniversal(&value, ASN1_TAG_SEQUENCE, &sequence)) return false;
    DerView names = sequence.contents;
    while (!derEmpty(names)) {
        if (!derNext(&names, &general)) return false;
        // derNext has already moved past the element, so skipping it cannot stall the loop.
        // Choices without a case below are stepped over in the same way.
        if (general.header.cls != ASN1_CLASS_CONTEXT) continue;
        const DerView& v = general.contents;
        switch (general.header.tag) {
            case kRfc822Name:
            case kDnsName:
            case kUniformResourceIdentifier:
                // A zero byte would end the text early for code that reads it as a C string, so
                // the names are refused. When one of these choices occurs twice, the later value
                // is kept.
                if (x509HasZeroByte(v.data, v.length)) return false;
                (general.header.tag == kRfc822Name ? name->rfc822Name
                 : general.header.tag == kDnsName  ? name->dnsName
                                                   : name->uniformResourceIdentifier) = byte_ref(v);
                break;
            case kIpAddress:
                name->ipAddress = byte_ref(v);
                break;
            case kRegisteredId:
                if (asn1ParseOid(v.data, v.length, &name->registeredId) != 0) return false;
                break;
            default:
                break;
        }
    }
    return true;
}

namespace {

bool parse_basic_constraints(DerView value, ParsedCert* cert) {
    DerElement sequence, element;
    if (!derNextUniversal(&value, ASN1_TAG_SEQUENCE, &sequence)) return false;
    cert->extensionFlags |= X509_EXT_BASIC_CONSTRAINTS;
    DerView fields = sequence.contents;
    // An empty SEQUENCE is valid, as both fields are optional; cA then keeps the value it had.
    if (derEmpty(fields)) return true;
    if (!derNext(&fields, &element)) return false;
    // With contents 01 01 FF 02 01 00 this stores cA = 0xFF and goes on to the INTEGER, which
    // gives a path length of 0. A BOOLEAN of another length falls through to the INTEGER test and
    // fails there.
    if (asn1IsUniversal(element.header, ASN1_TAG_BOOLEAN) && element.contents.length == 1) {
        cert->cA = element.contents.data[0];
        if (derEmpty(fields)) return true;
        if (!derNext(&fields, &element)) return false;
    }
    if (!asn1IsUniversal(element.header, ASN1_TAG_INTEGER) || !derEmpty(fields)) return false;
    uint32_t pathLen = 0;
    for (size_t i = 0; i < element.contents.length; ++i) pathLen = pathLen << 8 | element.contents.data[i];
    cert->pathLenConstraint = pathLen;
    cert->extensionFlags |= X509_EXT_PATH_LEN_CONSTRAINT;
    return true;
}

// One known extension's value; false when it is malformed.
bool parse_known(uint32_t arc, uint8_t critical, DerView value, ParsedCert* cert) {
    DerElement element;
    switch (arc) {
        case kSubjectKeyIdentifier:
            // The extension's value is itself an OCTET STRING here, so this second header is taken
            // off before the identifier is recorded; check_ski in drk_profile.cc compares the bare
            // 20 bytes.
            if (!derNextUniversal(&value, ASN1_TAG_OCTET_STRING, &element)) return false;
            cert->subjectKeyIdentifier = X509LengthRef{static_cast<uint32_t>(element.contents.length),
                                                       element.contents.data};
            cert->extensionFlags |= X509_EXT_SUBJECT_KEY_IDENTIFIER;
            return true;
        case kKeyUsage:
            cert->keyUsageCritical = critical;
            // A BIT STRING starts with its unused-bits byte, so empty contents are refused before
            // the conversion.
            if (!derNextUniversal(&value, ASN1_TAG_BIT_STRING, &element) || element.contents.length == 0) return false;
            cert->keyUsage = asn1BitStringToInt(element.contents.data, element.contents.length);
            cert->extensionFlags |= X509_EXT_KEY_USAGE;
            return true;
        case kSubjectAltName:
            cert->extensionFlags |= X509_EXT_SUBJECT_ALT_NAME;
            // Alternative names have no record of their own: they are added to the subject, and
            // for issuerAltName to the issuer.
            return x509ParseGeneralNames(value, &cert->subject);
        case kIssuerAltName:
            cert->extensionFlags |= X509_EXT_ISSUER_ALT_NAME;
            return x509ParseGeneralNames(value, &cert->issuer);
        case kBasicConstraints:
            cert->basicConstraintsCritical = critical;
            return parse_basic_constraints(value, cert);
        case kAuthorityKeyIdentifier: {
            DerElement keyId;
            if (!derNextUniversal(&value, ASN1_TAG_SEQUENCE, &element)) return false;
            // The standard makes keyIdentifier [0] optional, but here it must be the first field;
            // a value that starts with the issuer name [1] is refused. Fields after it are not
            // read.
            if (!derNext(&element.contents, &keyId) || keyId.header.cls != ASN1_CLASS_CONTEXT || keyId.header.tag != 0)
                return false;
            cert->authorityKeyIdentifier = X509LengthRef{static_cast<uint32_t>(keyId.contents.length),
                                                         keyId.contents.data};
            cert->extensionFlags |= X509_EXT_AUTHORITY_KEY_IDENTIFIER;
            return true;
        }
        default:
            return false;
    }
}

bool is_known(const Asn1Oid& oid) {
    if (oid.count < 4 || !x509OidStartsWith(oid, kCertificateExtensionArcs, 3)) return false;
    // Keep these arcs in step with the cases of parse_known: an arc listed only here would reach
    // its default branch and make the whole list fail.
    switch (oid.arcs[3]) {
        case kSubjectKeyIdentifier:
        case kKeyUsage:
        case kSubjectAltName:
        case kIssuerAltName:
        case kBasicConstraints:
        case kAuthorityKeyIdentifier:
            return true;
        default:
            return false;
    }
}

// Extension ::= SEQUENCE { extnID, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }.
int parse_extension(DerView* list, ParsedCert* cert) {
    DerElement sequence, element;
    if (!derNextUniversal(list, ASN1_TAG_SEQUENCE, &sequence)) return X509_ERR_EXTENSIONS;
    DerView fields = sequence.contents;
    Asn1Oid oid;
    const uint8_t* next = nullptr;
    // Moves past the OID by the distance the reader reports: 06 03 55 1D 0F is five bytes, and the
    // next element starts at the sixth.
    if (asn1ParseOidElement(fields.data, fields.length, &oid, &next) != 0 ||
        !derTake(&fields, static_cast<size_t>(next - fields.data), nullptr) || !derNext(&fields, &element))
        return X509_ERR_EXTENSIONS;
    uint8_t critical = 0;
    if (asn1IsUniversal(element.header, ASN1_TAG_BOOLEAN)) {
        // DER leaves a FALSE default out (X.690 11.5), so only an explicit TRUE may stand here.
        if (element.contents.length != 1 || element.contents.data[0] != kDerTrue) return X509_ERR_EXTENSIONS;
        critical = kDerTrue;
        if (!derNext(&fields, &element)) return X509_ERR_EXTENSIONS;
    }
    if (!asn1IsUniversal(element.header, ASN1_TAG_OCTET_STRING)) return X509_ERR_EXTENSIONS;

    // A malformed known extension is an error even when it is not critical.
    if (is_known(oid)) return parse_known(oid.arcs[3], critical, element.contents, cert) ? 0 : X509_ERR_EXTENSIONS;
    if (critical != 0) {
        char text[kOidTextCapacity];
        asn1OidToString(&oid, text, sizeof text);
        LOG_E("X509: Unknown critical extension %s", text);
        return X509_ERR_EXTENSIONS;
    }
    return 0;
}

}  // namespace

int x509ParseExtensions(DerView contents, ParsedCert* cert) {
    DerElement list;
    if (!derNextUniversal(&contents, ASN1_TAG_SEQUENCE, &list)) return X509_ERR_EXTENSIONS;
    DerView extensions = list.contents;
    // The loop ends because a successful parse_extension has taken one whole element off the list.
    // An empty list gives 0.
    while (!derEmpty(extensions)) {
        int result = parse_extension(&extensions, cert);
        if (result != 0) return result;
    }
    return 0;
}
