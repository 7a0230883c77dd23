/*
 * Decides whether a certificate fits the device root key profile, stopping at the first check that
 * fails. check_common tests the fixed fields and cuts the subject's UID at its first colon,
 * check_uid draws the remaining fields through getNextUidToken, and check_extensions compares
 * flags and key identifiers. The two UID steps share a cursor into validateDrkCert's buffer, so
 * they must run in that order and before the cursor is cleared. ROOTKEY_VARIANT_SKM selects at
 * build time which UID format is compiled in and whether the critical flags count.
 */
#include "crypto/x509/drk_profile.h"

#include "common/log/log.h"
#include "common/rk_errors.h"
#include "common/rk_variant.h"
#include "common/tee/tee_adapter.h"
#include "crypto/x509/builtin_keys.h"
#include "crypto/x509/cert_attrs.h"
#include "crypto/x509/der_view.h"
#include "crypto/x509/drk_sites.h"
#include "crypto/x509/x509_fields.h"
#include "crypto/x509/x509_names.h"

#include <cstring>

// Each text is a prefix for site_matches, so "Trond" accepts the locality Trondheim. The number of
// rows must equal RK_DRK_SITE_COUNT: with fewer, the rest would hold null pointers, which
// starts_with would pass to strlen. Row order has no effect on the result.
const DrkSite kDrkSites[RK_DRK_SITE_COUNT] = {
    {"TRD", "NO", "Trond"}, {"OSL", "NO", "Oslo"},  {"TPE", "TW", "Taipe"}, {"HSZ", "TW", "Hsinc"},
    {"SZX", "CN", "Shenz"}, {"DGG", "CN", "Dongg"}, {"HAN", "VN", "Hanoi"}, {"SGN", "VN", "HoChi"},
    {"NDA", "IN", "Noida"}, {"MAA", "IN", "Chenn"}, {"MAO", "BR", "Manau"}, {"PEN", "MY", "Penan"},
    {"BKK", "TH", "Bangk"}, {"GDL", "MX", "Guada"}, {"BTM", "HU", "Budap"},
};

namespace {

constexpr uint32_t kSha256WithRsa[] = {1, 2, 840, 113549, 1, 1, 11};
constexpr size_t kSignatureArcs = 7;
constexpr size_t kIssuerTextCapacity = 128;
constexpr size_t kKeyIdentifierSize = 20;  // SHA-1, RFC 5280 4.2.1.2 method (1)
constexpr uint32_t kCrlSign = 0x40;        // keyUsage bit 6
// The content byte of a DER TRUE; besides the two critical flags, the cA byte is compared with it
// too.
constexpr uint32_t kCritical = 0xFF;
constexpr uint32_t kProfileExtensions = X509_EXT_BASIC_CONSTRAINTS | X509_EXT_PATH_LEN_CONSTRAINT |
                                        X509_EXT_KEY_USAGE | X509_EXT_SUBJECT_KEY_IDENTIFIER |
                                        X509_EXT_AUTHORITY_KEY_IDENTIFIER;

bool is_sha256_with_rsa(const X509AlgorithmIdentifier& algorithm) {
    return x509OidStartsWith(algorithm.algorithm, kSha256WithRsa, kSignatureArcs);
}

bool has_null_parameters(const X509AlgorithmIdentifier& algorithm) {
    return algorithm.parameterLength == 0 && algorithm.parameters == nullptr;
}

// A text shorter than the prefix fails, because strncmp stops at its terminator: "TR" does not
// start with "TRD", while "TRD1" does.
bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Checks 1 to 7 of both generations: argument, version, signature algorithm, dates, issuer;
// then the subject's UID into `uid` with the cursor after its first field (returned).
int check_common(const ParsedCert* cert, char* uid, size_t uidCapacity, char** firstField) {
    if (cert == nullptr) {
        LOG_E("%s : Invalid agrument.", "validateDrkCert");
        return RK_ERR_INVALID_ARGUMENT;
    }
    // The encoded number is one less than the version's name: 2 stands for v3, the version that
    // has extensions.
    if (cert->version != 2) {
        LOG_E("Invalid X.509 version : %d", static_cast<int>(cert->version));
        return RK_ERR_CERT_VERSION;
    }
    // A certificate names its algorithm twice, inside the signed part and beside the signature,
    // and both must be SHA-256 with RSA.
    if (!is_sha256_with_rsa(cert->signature) || !is_sha256_with_rsa(cert->signatureAlgorithm)) {
        LOG_E("Invalid signature oid.");
        return RK_ERR_SIGNATURE_OID;
    }
    if (!has_null_parameters(cert->signature) || !has_null_parameters(cert->signatureAlgorithm)) {
        LOG_E("Signature Identifier parameter value is invalid.");
        return RK_ERR_SIGNATURE_PARAMETERS;
    }
    if (!isValidateLeapYear(&cert->notBefore) || !isValidateLeapYear(&cert->notAfter)) {
        LOG_E("Failed to verify leap year.");
        return RK_ERR_CALENDAR_DATE;
    }
    char issuer[kIssuerTextCapacity];
    x509v3NameToString(&cert->issuer, issuer, sizeof issuer);
    const char* expected = rkDrkIssuer();
    if (std::strlen(issuer) != std::strlen(expected) || std::strcmp(issuer, expected) != 0) {
        LOG_E("Invalid issuer : %zu %s", std::strlen(issuer), issuer);
        return RK_ERR_ISSUER_OR_UID;
    }
    int result = getX509NameAttr(&cert->subject, X509_ATTR_UID, uid, uidCapacity);
    if (result != RK_OK) return result;
    // Splits the UID in place: "DRK_V2:a:b" leaves "DRK_V2" in `uid` and the cursor at "a:b".
    // Without a colon the whole text is the first field and the cursor rests on its terminator.
    char* separator = std::strchr(uid, ':');
    if (separator != nullptr) *separator = '\0';
    rkSetUidCursor(separator != nullptr ? separator + 1 : uid + std::strlen(uid));
    *firstField = uid;
    return RK_OK;
}

int check_ski(const ParsedCert* cert) {
    uint8_t digest[kKeyIdentifierSize];
    int result = getShaDigest(cert->publicKey.bytes, cert->publicKey.length, digest, sizeof digest, RK_DIGEST_SHA1);
    if (result != RK_OK) {
        LOG_E("Failed to get digest for SKI with error %d.", result);
        return result;
    }
    // The length comes first: memcmp reads 20 bytes, which a shorter identifier would not have.
    if (cert->subjectKeyIdentifier.length != kKeyIdentifierSize ||
        std::memcmp(cert->subjectKeyIdentifier.bytes, digest, sizeof digest) != 0) {
        LOG_E("Extension subject key identifier is invalid.");
        return RK_ERR_EXTENSIONS;
    }
    return RK_OK;
}

// The authority key identifier names the built-in RSA authority key: SHA-1 of its key bits.
int check_aki(const ParsedCert* cert) {
    // The RSA authority is the one to compare with, because check_common has already refused
    // signatures other than SHA-256 with RSA.
    RkBuiltinKey ca = rkBuiltinKey(RK_CA_KEY_RSA);
    DerView view = derView(ca.der, ca.length);
    DerElement info, algorithm, oid, bits;
    int result = RK_OK;
    // Walks the SubjectPublicKeyInfo: taking the algorithm moves info.contents on to the BIT
    // STRING that follows. The OID must be present, but its value is not compared.
    if (!derNextUniversal(&view, ASN1_TAG_SEQUENCE, &info)) result = RK_ERR_CA_KEY_STRUCTURE;
    else if (!derNextUniversal(&info.contents, ASN1_TAG_SEQUENCE, &algorithm)) result = RK_ERR_CA_KEY_STRUCTURE;
    else if (!derNextUniversal(&algorithm.contents, ASN1_TAG_OID, &oid)) result = RK_ERR_SIGNATURE_OID;
    else if (!derNextUniversal(&info.contents, ASN1_TAG_BIT_STRING, &bits) || bits.contents.length == 0)
        result = RK_ERR_CA_KEY_BITS;
    if (result != RK_OK) {
        LOG_E("Failed to get CA public key with error %d.", result);
        return result;
    }
    uint8_t digest[kKeyIdentifierSize];
    // The first content byte of a BIT STRING counts unused bits and is not part of the key, so 271
    // content bytes give 270 hashed ones. The empty case had to be refused above, since length - 1
    // would wrap around.
    result = getShaDigest(bits.contents.data + 1, bits.contents.length - 1, digest, sizeof digest, RK_DIGEST_SHA1);
    if (result != RK_OK) {
        LOG_E("Failed to get digest with error %d.", result);
        return result;
    }
    if (cert->authorityKeyIdentifier.length != kKeyIdentifierSize ||
        std::memcmp(cert->authorityKeyIdentifier.bytes, digest, sizeof digest) != 0) {
        LOG_E("Extension authority key identifier is invalid.");
        return RK_ERR_EXTENSIONS;
    }
    return RK_OK;
}

// Checks 14 to 21; the first generation has no checks of the two critical flags.
int check_extensions(const ParsedCert* cert, bool checkCritical) {
    if ((cert->extensionFlags & kProfileExtensions) == 0) {
        LOG_E("Extension fields are invalid - %X", cert->extensionFlags);
        return RK_ERR_EXTENSIONS;
    }
    // parse_extension yields 0xFF for an explicit TRUE and 0 when the flag is left out, so an
    // extension not marked critical fails here if checkCritical is set.
    if (checkCritical && cert->basicConstraintsCritical != kCritical) {
        LOG_E("Extension field basic constraint critical is invalid. - %X", cert->basicConstraintsCritical);
        return RK_ERR_EXTENSIONS;
    }
    // cA holds the raw BOOLEAN byte, so 0x01 is refused although it is not zero.
    if (cert->cA != kCritical) {
        LOG_E("Extension field CA is invalid. - %X", cert->cA);
        return RK_ERR_EXTENSIONS;
    }
    if (cert->pathLenConstraint != 0) {
        LOG_E("Extension field path_len is invalid. - %X", cert->pathLenConstraint);
        return RK_ERR_EXTENSIONS;
    }
    if (checkCritical && cert->keyUsageCritical != kCritical) {
        LOG_E("Extension field key usage critical is invalid. - %X", cert->keyUsageCritical);
        return RK_ERR_EXTENSIONS;
    }
    // Just this bit is demanded: 0x60 (bits 5 and 6) passes, 0x20 (bit 5 alone) does not.
    if ((cert->keyUsage & kCrlSign) == 0) {
        LOG_E("Extension fields key usage is invalid - %lX", static_cast<unsigned long>(cert->keyUsage));
        return RK_ERR_EXTENSIONS;
    }
    int result = check_ski(cert);
    return result != RK_OK ? result : check_aki(cert);
}

#if defined(ROOTKEY_VARIANT_SKM)

constexpr size_t kDateFieldLength = 14;
constexpr size_t kSiteCodeLength = 3;

bool site_matches(const DrkSite& site, const char* code, const char* country, const char* locality) {
    return starts_with(code, site.code) && starts_with(country, site.country) && starts_with(locality, site.locality);
}

int invalid_format() {
    LOG_E("Invalid UID format.");
    return RK_ERR_ISSUER_OR_UID;
}

// UID "DRK_V2:<date>:<site>:<base64url>:<base64url>".
int check_uid(const ParsedCert* cert, const char* prefix) {
    if (!starts_with(prefix, "DRK_V2")) {
        LOG_E("Invalid UID prefix : %s", prefix);
        return RK_ERR_ISSUER_OR_UID;
    }
    // Each getNextUidToken call uses up one field, so the order of the calls below is the field
    // order of the UID.
    const char* date = getNextUidToken();
    if (date == nullptr) return invalid_format();
    if (std::strlen(date) != kDateFieldLength) {
        LOG_E("Invalid date format.");
        return RK_ERR_ISSUER_OR_UID;
    }
    const char* site = getNextUidToken();
    if (site == nullptr) return invalid_format();
    // One byte more than the capacity handed to getX509NameAttr, so the terminators written below
    // have room even when a value fills its whole capacity.
    char country[RK_COUNTRY_CAPACITY + 1];
    char locality[RK_LOCALITY_CAPACITY + 1];
    int result = getX509NameAttr(&cert->subject, X509_ATTR_C, country, RK_COUNTRY_CAPACITY);
    if (result != RK_OK) return result;
    result = getX509NameAttr(&cert->subject, X509_ATTR_L, locality, RK_LOCALITY_CAPACITY);
    if (result != RK_OK) return result;
    country[RK_COUNTRY_CAPACITY] = '\0';
    locality[RK_LOCALITY_CAPACITY] = '\0';
    bool matched = false;
    for (const DrkSite& row : kDrkSites) matched = matched || site_matches(row, site, country, locality);
    // Without a matching row the length of the site field decides: three characters are logged and
    // accepted, another length is refused.
    if (!matched) {
        if (std::strlen(site) != kSiteCodeLength) {
            LOG_E("Invalid UID attrs : %s %s %s", site, country, locality);
            return RK_ERR_ISSUER_OR_UID;
        }
        LOG_I("Skip to check UID attrs : %s %s %s", site, country, locality);
    }
    const char* first = getNextUidToken();
    if (first == nullptr) return invalid_format();
    if (!isEncodedSafeB64(first)) {
        LOG_E("Invalid base64 encoding with URL and filename safe alphabet : %s", first);
        return RK_ERR_ISSUER_OR_UID;
    }
    const char* second = getNextUidToken();
    if (second == nullptr) return invalid_format();
    if (!isEncodedSafeB64(second)) {
        LOG_E("Invalid base64 Encoding with URL and Filename Safe Alphabet : %s", second);
        return RK_ERR_ISSUER_OR_UID;
    }
    // After the prefix, date, site and two encoded fields the UID must end; a sixth field is
    // refused.
    if (getNextUidToken() != nullptr) return invalid_format();
    return RK_OK;
}

constexpr bool kCheckCriticalFlags = true;

#else

// Lengths of the four fields between key class and suffix, in UID order; the loop in check_uid
// takes one field for each entry.
constexpr size_t kFirstGenerationLengths[] = {8, 2, 2, 8};

// UID "PHN-P...|PHN-D...:<8>:<2>:<2>:<8>:ROOT...".
int check_uid(const ParsedCert* /*cert*/, const char* keyClass) {
    if (!starts_with(keyClass, "PHN-P") && !starts_with(keyClass, "PHN-D")) {
        LOG_E("DRK V1 Keyclass is invalid - %s.", keyClass);
        return RK_ERR_ISSUER_OR_UID;
    }
    for (size_t i = 0; i < sizeof kFirstGenerationLengths / sizeof kFirstGenerationLengths[0]; ++i) {
        const char* field = getNextUidToken();
        // A missing field is logged with length 0, which equals none of the table's lengths.
        size_t length = field != nullptr ? std::strlen(field) : 0;
        if (field == nullptr || length != kFirstGenerationLengths[i]) {
            LOG_E("Field(%d) length is invalid - %d %zu.", static_cast<int>(i),
                  static_cast<int>(kFirstGenerationLengths[i]), length);
            return RK_ERR_ISSUER_OR_UID;
        }
    }
    const char* suffix = getNextUidToken();
    if (suffix == nullptr || !starts_with(suffix, "ROOT")) {
        LOG_E("Suffix field is invalid - %s.", suffix != nullptr ? suffix : "");
        return RK_ERR_ISSUER_OR_UID;
    }
    return RK_OK;
}

constexpr bool kCheckCriticalFlags = false;

#endif

}  // namespace

int validateDrkCert(const ParsedCert* cert) {
    // The extra byte is set to zero, so the UID is terminated even if it fills all RK_UID_CAPACITY
    // bytes.
    char uid[RK_UID_CAPACITY + 1];
    uid[RK_UID_CAPACITY] = '\0';
    char* firstField = nullptr;
    int result = check_common(cert, uid, RK_UID_CAPACITY, &firstField);
    // check_uid needs the first field that check_common sets on success, so it must not run after
    // a failure, when firstField is still null.
    if (result == RK_OK) result = check_uid(cert, firstField);
    // The cursor points into this call's buffer: it must not outlive it.
    rkSetUidCursor(nullptr);
    if (result == RK_OK) result = check_extensions(cert, kCheckCriticalFlags);
    return result;
}
