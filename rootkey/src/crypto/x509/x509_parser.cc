/*
 * Parses one DER certificate into a ParsedCert in the order the standard lays out its fields. The
 * helpers share one view of the tbsCertificate, each consuming its element from the front, so
 * their order is fixed and the first error ends the parse with its code. The version is read first
 * because it later decides whether optional fields and extensions are accepted. After the
 * tbsCertificate come the signature algorithm and the signature value. The signature itself is not
 * verified here.
 */
#include "crypto/x509/x509_parser.h"

#include "common/log/log.h"
#include "crypto/x509/der_view.h"
#include "crypto/x509/x509_extensions.h"
#include "crypto/x509/x509_fields.h"

#include <cstring>

namespace {

constexpr uint32_t kMaxVersion = 2;  // v3
constexpr uint32_t kIssuerUniqueId = 1;
constexpr uint32_t kSubjectUniqueId = 2;
constexpr uint32_t kExtensions = 3;

X509ByteRef byte_ref(const DerView& view) { return X509ByteRef{view.data, static_cast<uint32_t>(view.length)}; }

// version [0] EXPLICIT INTEGER, present only when it is not v1.
int parse_version(DerView* tbs, ParsedCert* cert) {
    DerElement element, number;
    if (!derPeek(*tbs, &element)) return X509_ERR_STRUCTURE;
    // No context-specific element means the version was omitted; the view stays where it is for
    // parse_serial, and cert->version keeps the 0 (v1) from the initial memset.
    if (element.header.cls != ASN1_CLASS_CONTEXT) return 0;
    derNext(tbs, &element);
    // The length is checked before the byte is read. The value is the version minus one, so 2
    // means v3 and 3 is refused.
    if (!derNextUniversal(&element.contents, ASN1_TAG_INTEGER, &number) || number.contents.length != 1 ||
        number.contents.data[0] > kMaxVersion)
        return X509_ERR_VERSION;
    cert->version = number.contents.data[0];
    return 0;
}

int parse_serial(DerView* tbs, ParsedCert* cert) {
    DerElement element;
    if (!derNext(tbs, &element)) return X509_ERR_STRUCTURE;
    if (!asn1IsUniversal(element.header, ASN1_TAG_INTEGER)) return X509_ERR_SERIAL;
    uint32_t serial = 0;
    // Higher bytes are shifted out of a long serial: 01 02 03 04 05 leaves 0x02030405. Different
    // serials can therefore give the same number.
    for (size_t i = 0; i < element.contents.length; ++i) serial = serial << 8 | element.contents.data[i];
    cert->serial = serial;
    return 0;
}

int parse_validity(DerView* tbs, ParsedCert* cert) {
    DerElement element;
    if (!derNextUniversal(tbs, ASN1_TAG_SEQUENCE, &element)) return X509_ERR_VALIDITY;
    // Both calls consume from the same contents, so notBefore has to be read before notAfter.
    if (x509ParseTime(&element.contents, &cert->notBefore) != 0 ||
        x509ParseTime(&element.contents, &cert->notAfter) != 0)
        return X509_ERR_VALIDITY;
    return 0;
}

int parse_public_key_info(DerView* tbs, ParsedCert* cert) {
    DerElement info, bits;
    if (!derNextUniversal(tbs, ASN1_TAG_SEQUENCE, &info)) return X509_ERR_PUBLIC_KEY;
    DerView fields = info.contents;
    // An empty BIT STRING is refused here because the key reference below skips one octet: its
    // length would otherwise wrap from 0 to 0xFFFFFFFF. With 66 content bytes the key is the last
    // 65.
    if (x509ParseAlgorithmIdentifier(&fields, &cert->publicKeyAlgorithm) != 0 ||
        !derNextUniversal(&fields, ASN1_TAG_BIT_STRING, &bits) || bits.contents.length == 0)
        return X509_ERR_PUBLIC_KEY;
    cert->subjectPublicKeyInfo = byte_ref(info.whole);
    // The key bits follow the unused-bit octet.
    cert->publicKey = X509ByteRef{bits.contents.data + 1, static_cast<uint32_t>(bits.contents.length - 1)};
    return 0;
}

// issuerUniqueID [1], subjectUniqueID [2] and extensions [3] after the public key.
int parse_optional_fields(DerView* tbs, ParsedCert* cert) {
    if (cert->version == 0) return 0;  // a v1 certificate ends with the public key
    // Affects only which error code a later element outside the context-specific class gets.
    bool afterIssuerUniqueId = false;
    while (!derEmpty(*tbs)) {
        DerElement element;
        if (!derNext(tbs, &element)) return X509_ERR_STRUCTURE;
        if (element.header.cls != ASN1_CLASS_CONTEXT) return afterIssuerUniqueId ? X509_ERR_SERIAL : X509_ERR_STRUCTURE;
        switch (element.header.tag) {
            case kIssuerUniqueId:
                afterIssuerUniqueId = true;
                break;
            case kSubjectUniqueId:
                break;
            case kExtensions: {
                // RFC 5280 4.1.2.9: extensions belong to v3 only.
                if (cert->version != kMaxVersion) return X509_ERR_EXTENSIONS;
                int result = x509ParseExtensions(element.contents, cert);
                if (result != 0) return result;
                break;
            }
            default:
                return 0;
        }
    }
    return 0;
}

// The view is passed by value, so consuming it leaves the caller's element intact and
// x509v3ParseCertificate can still record the whole of it.
int parse_tbs(DerView tbs, ParsedCert* cert) {
    int result = parse_version(&tbs, cert);
    if (result == 0) result = parse_serial(&tbs, cert);
    if (result == 0 && x509ParseAlgorithmIdentifier(&tbs, &cert->signature) != 0) result = X509_ERR_ALGORITHM;
    if (result == 0 && x509ParseName(&tbs, &cert->issuer) != 0) result = X509_ERR_NAME;
    if (result == 0) result = parse_validity(&tbs, cert);
    // Must be taken after the validity and before the subject is read: x509ParseName moves
    // tbs.data to the end of the Name, and the difference is the length of the element with its
    // header.
    const uint8_t* subjectStart = tbs.data;
    if (result == 0 && x509ParseName(&tbs, &cert->subject) != 0) result = X509_ERR_NAME;
    if (result == 0)
        cert->subjectName = X509ByteRef{subjectStart, static_cast<uint32_t>(tbs.data - subjectStart)};
    if (result == 0) result = parse_public_key_info(&tbs, cert);
    if (result == 0) result = parse_optional_fields(&tbs, cert);
    return result;
}

// The first content octet counts unused bits, and signatures are whole bytes, so it must be 0. A
// 256-byte RSA signature arrives as 257 content bytes and is recorded without the first.
int parse_signature_value(DerView* certificate, ParsedCert* cert) {
    DerElement element;
    if (!derNext(certificate, &element) || !asn1IsUniversal(element.header, ASN1_TAG_BIT_STRING))
        return X509_ERR_SIGNATURE_TYPE;
    if (element.contents.length == 0) return X509_ERR_STRUCTURE;
    if (element.contents.data[0] != 0) return X509_ERR_UNUSED_BITS;
    cert->signatureValue = X509ByteRef{element.contents.data + 1, static_cast<uint32_t>(element.contents.length - 1)};
    return 0;
}

// The top two bits hold the class and the low five the tag number: 0x30 gives class 0 and tag 16,
// a universal SEQUENCE.
bool is_universal_sequence_identifier(uint8_t identifier) {
    return (identifier >> 6) == ASN1_CLASS_UNIVERSAL && (identifier & 0x1F) == ASN1_TAG_SEQUENCE;
}

}  // namespace

int x509v3ParseCertificate(const uint8_t* der, size_t length, ParsedCert* cert) {
    if (der == nullptr || length == 0 || cert == nullptr) return X509_ERR_ARGUMENT;
    // The helpers rely on this zeroing: names append from count 0, an omitted version reads as v1,
    // and fields without an element stay null or 0.
    std::memset(cert, 0, sizeof *cert);

    DerView input = derView(der, length);
    DerElement certificate, tbs;
    // Looking at the identifier before decoding separates input that is no SEQUENCE from a
    // SEQUENCE that cannot be read, which gets X509_ERR_STRUCTURE.
    if (!is_universal_sequence_identifier(der[0])) return X509_ERR_NOT_SEQUENCE;
    if (!derNext(&input, &certificate)) return X509_ERR_STRUCTURE;  // runs past the input
    cert->certificate = byte_ref(certificate.whole);

    DerView fields = certificate.contents;
    if (!derNextUniversal(&fields, ASN1_TAG_SEQUENCE, &tbs)) return X509_ERR_NOT_SEQUENCE;
    int result = parse_tbs(tbs.contents, cert);
    if (result != 0) return result;
    // Recorded only once all its fields have parsed, so a failure inside the tbsCertificate leaves
    // this reference empty. It includes the header, as the signature covers those bytes too.
    cert->tbs = byte_ref(tbs.whole);

    // `fields` now stands after the tbsCertificate, at the outer algorithm. The log line keeps the
    // -1 or -2 that the single returned code hides.
    int inner = x509ParseAlgorithmIdentifier(&fields, &cert->signatureAlgorithm);
    if (inner != 0) {
        LOG_E("X509 : %d", inner);
        return X509_ERR_ALGORITHM;
    }
    return parse_signature_value(&fields, cert);
}
