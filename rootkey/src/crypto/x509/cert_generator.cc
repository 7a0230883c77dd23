/*
 * Builds and signs an X.509 version 3 certificate for a service key, issued under the device root
 * key (DRK) certificate. generateCertificate prepares serial, subject and validity in one
 * CertWork, build_tbs turns these, the public key and the attribute substitution table into a tree
 * of Asn1Value nodes, and sign_and_encode encodes, hashes and signs that tree. The nodes refer to
 * borrowed bytes, so the DRK certificate, the request's attributes and the static UID buffer must
 * stay unchanged until encoding is done.
 */
#include "crypto/x509/cert_generator.h"

#include "common/log/log.h"
#include "common/rk_errors.h"
#include "common/tee/crypto_alloc.h"
#include "common/tee/tee_adapter.h"
#include "crypto/x509/asn1_builders.h"
#include "crypto/x509/asn1_encoder.h"
#include "crypto/x509/asn1_reader.h"
#include "crypto/x509/cert_attr_subst.h"
#include "crypto/x509/cert_verify.h"
#include "crypto/x509/der_view.h"
#include "crypto/x509/x509_extensions.h"
#include "crypto/x509/x509_fields.h"
#include "crypto/x509/x509_parser.h"

#include <cstring>

namespace {

// X.509 numbers versions from zero, so version 3 is encoded as 2.
constexpr uint32_t kVersion3 = 2;
constexpr uint32_t kSerialMask = 0x7FFF;  // a positive 15-bit serial
constexpr uint32_t kValidityYears = 12;
constexpr uint8_t kLastCommonDay = 28;  // a day every month has
constexpr size_t kPublicKeyCapacity = 2048;
constexpr size_t kDigestCapacity = 32;

constexpr uint32_t kSha256WithRsa[] = {1, 2, 840, 113549, 1, 1, 11};
constexpr uint32_t kSha1WithRsa[] = {1, 2, 840, 113549, 1, 1, 5};
constexpr uint32_t kEcdsaWithSha256[] = {1, 2, 840, 10045, 4, 3, 2};
constexpr uint32_t kAlgorithmArcs = 7;
constexpr Asn1OidRef kOidSha256WithRsa = {7, kSha256WithRsa};
constexpr Asn1OidRef kOidEcdsaWithSha256 = {7, kEcdsaWithSha256};

constexpr uint32_t kKeyUsageArcs[] = {2, 5, 29, 15};
constexpr uint32_t kAuthorityKeyIdArcs[] = {2, 5, 29, 35};
constexpr uint32_t kBasicConstraintsArcs[] = {2, 5, 29, 19};
constexpr uint32_t kExtKeyUsageArcs[] = {2, 5, 29, 37};
constexpr uint32_t kSubjectAltNameArcs[] = {2, 5, 29, 17};
constexpr Asn1OidRef kOidKeyUsage = {4, kKeyUsageArcs};
constexpr Asn1OidRef kOidAuthorityKeyId = {4, kAuthorityKeyIdArcs};
constexpr Asn1OidRef kOidBasicConstraints = {4, kBasicConstraintsArcs};
constexpr Asn1OidRef kOidExtKeyUsage = {4, kExtKeyUsageArcs};
constexpr Asn1OidRef kOidSubjectAltName = {4, kSubjectAltNameArcs};

// digitalSignature, nonRepudiation, keyEncipherment and dataEncipherment (X.509 bits 0 to 3).
constexpr uint8_t kDefaultKeyUsage[] = {0x03, 0x02, 0x04, 0xF0};
// SEQUENCE { cA BOOLEAN FALSE }: the field is written out although it is the default.
constexpr uint8_t kBasicConstraintsLeaf[] = {0x30, 0x03, 0x01, 0x01, 0x00};

// generateUid tells the two UID generations apart by these texts: PHN...ROOT is the first,
// DRK_V2... the second.
constexpr char kUidV1Prefix[] = "PHN";
constexpr char kUidV1Suffix[] = "ROOT";
constexpr char kUidV2Prefix[] = "DRK_V2";

// Holds the last UID that generateUid made. The subject of the certificate being built points
// here, so another generateUid call before encoding ends would change that subject.
char g_uid[CERT_UID_BUFFER_SIZE];

bool starts_with(const uint8_t* text, size_t length, const char* prefix) {
    size_t n = strlen(prefix);
    return length >= n && std::memcmp(text, prefix, n) == 0;
}

bool ends_with(const uint8_t* text, size_t length, const char* suffix) {
    size_t n = strlen(suffix);
    return length >= n && std::memcmp(text + length - n, suffix, n) == 0;
}

// Returns the position after the copied bytes, so calls can be chained. It checks no bounds and
// writes no terminator; generateUid limits the UID's length before its first call and adds the
// terminator after its last.
char* append(char* out, const void* text, size_t length) {
    std::memcpy(out, text, length);
    return out + length;
}

// The request's value is written into the certificate as it is, so it must be exactly one DER
// element with the expected identifier octet and a minimal definite length, and nothing after it.
bool single_element(const uint8_t* bytes, size_t length, uint8_t identifier, Asn1Header* header) {
    if (bytes == nullptr || length < 2 || bytes[0] != identifier) return false;
    if (asn1ParseHeader(bytes, length, header) != 0 || asn1End(*header) != bytes + length) return false;
    // X.690 10.1: the definite form with the fewest length octets.
    size_t headerLength = static_cast<size_t>(header->contents - bytes);
    // Contents of 5 bytes need 2 header octets, 200 bytes need 3 (30 81 C8) and 300 need 4 (30 82
    // 01 2C). So 30 81 05 with five content bytes is refused: its header has 3 octets where 2 are
    // enough.
    size_t minimal = header->length < 0x80      ? 2
                     : header->length <= 0xFF   ? 3
                     : header->length <= 0xFFFF ? 4
                                                : 5;
    // A length octet of 80 marks the indefinite form, which DER forbids.
    return bytes[1] != 0x80 && headerLength == minimal;
}

bool valid_key_usage(const AttrSubst& slot) {
    Asn1Header header;
    // A BIT STRING starts with its unused-bit count, which is below 8.
    return single_element(slot.value, slot.length, 0x03, &header) && header.length >= 1 &&
           header.contents[0] < 8;
}

// The outer SEQUENCE check says nothing about the names inside, so they are parsed as well; only
// the parser's verdict is used.
bool valid_general_names(const AttrSubst& slot) {
    Asn1Header header;
    X509Name names{};
    return single_element(slot.value, slot.length, 0x30, &header) &&
           x509ParseGeneralNames(derView(slot.value, slot.length), &names);
}

bool valid_sequence(const AttrSubst& slot) {
    Asn1Header header;
    return single_element(slot.value, slot.length, 0x30, &header);
}

bool valid_text(const AttrSubst& slot) {
    return slot.length != 0 && !x509HasZeroByte(slot.value, slot.length);
}

// Everything one certificate is built from; released as a whole.
struct CertWork {
    uint8_t serial[2];
    X509Name subject;
    ParsedCert validity;  // only notBefore and notAfter are used
    ParsedCert parsed;
    uint8_t publicKey[kPublicKeyCapacity];
    size_t publicKeyLength;
    Asn1Bytes publicKeyBytes;
    Asn1Bytes algorithmBytes;
    // Each Asn1Value array below has one element more than its largest content, for the asn1_end()
    // that closes it: tbs holds 8 fields in 9 elements. A new field or extension needs a larger
    // array.
    Asn1Value algorithm[3];
    Asn1Bytes issuerBytes;
    char notBefore[ASN1_GENERALIZED_TIME_TEXT];
    char notAfter[ASN1_GENERALIZED_TIME_TEXT];
    Asn1Value times[3];
    Asn1Value* subjectName;
    Asn1Value* extensions[5];
    Asn1Value extensionList[6];
    Asn1Value extensionsField[2];
    Asn1Value version[2];
    Asn1Value tbs[9];
    Asn1Bytes signatureBytes;
    uint8_t* signature;
    // The size of the allocation, kept apart from the signature's real length so that release
    // wipes the whole buffer.
    size_t signatureCapacity;
    Asn1Value certificate[4];
    uint8_t digest[kDigestCapacity];
};

// Frees the parts before the block that holds their pointers. The early exits of
// generateCertificate come here before these pointers are assigned, so this relies on cryptoMalloc
// returning zeroed memory.
void release(CertWork* work) {
    if (work->signature != nullptr) {
        explicit_bzero(work->signature, work->signatureCapacity);
        cryptoFree(work->signature);
    }
    asn1_free_values(work->subjectName);
    for (Asn1Value* extension : work->extensions) asn1_free_ext(extension);
    cryptoFree(work);
}

int fail_structure(int code) {
    LOG_E("Failed to generate cert structure with error %d.", code);
    return code;
}

// Steps 8 on: public key, signature algorithm, names, validity and extensions into the tree.
int build_tbs(CertWork* work, const ParsedCert* drk, KEY* subjectKey) {
    // Goes in as the buffer's size and comes back as the key's length. The key is embedded raw, so
    // it must be a complete SubjectPublicKeyInfo element.
    work->publicKeyLength = sizeof work->publicKey;
    int result = KEY_buildPublicKey(subjectKey, work->publicKey, &work->publicKeyLength);
    if (result != RK_OK) {
        LOG_E("Failed to get public key with error %d.", result);
        return result;
    }

    // Signature algorithm: the request's, when it is one the DRK's key type signs with.
    const uint8_t* requested = nullptr;
    uint32_t requestedLength = 0;
    Asn1Oid oid{};
    // The slot is tested directly because getAttrSubst would log an error for an empty one, and a
    // request may leave this attribute out.
    bool haveRequest = getAttrSubstPtr(ATTR_SIGN_ALGORITHM)->value != nullptr;
    if (haveRequest) {
        getAttrSubst(ATTR_SIGN_ALGORITHM, &requested, &requestedLength);
        const uint8_t* next = nullptr;
        // The element is later written raw into the certificate, so bytes after the OID are
        // refused just like a malformed OID.
        if (asn1ParseOidElement(requested, requestedLength, &oid, &next) != 0 ||
            next != requested + requestedLength) {
            LOG_E("Invalid sign hash algorithm.");
            return RK_ERR_SIGN_ALGORITHM;
        }
    }
    // The algorithm follows the DRK's key type, so signingKey must be of that type too. A
    // well-formed request for another algorithm is not an error: an EC DRK asked for SHA-256 with
    // RSA still gets ECDSA with SHA-256.
    uint32_t drkType = getCertPublicKeyType(drk);
    bool useRequest = false;
    size_t i = 0;
    if (drkType == KEY_TYPE_EC) {
        useRequest = haveRequest && x509OidStartsWith(oid, kEcdsaWithSha256, kAlgorithmArcs);
        work->algorithm[i++] = asn1_value(ASN1_VAL_OID, &kOidEcdsaWithSha256);
    } else {
        if (drkType != KEY_TYPE_RSA) LOG_E("Unknown public key type : %d.", static_cast<int>(drkType));
        useRequest = haveRequest && (x509OidStartsWith(oid, kSha256WithRsa, kAlgorithmArcs) ||
                                     x509OidStartsWith(oid, kSha1WithRsa, kAlgorithmArcs));
        work->algorithm[i++] = asn1_value(ASN1_VAL_OID, &kOidSha256WithRsa);
        // RSA identifiers carry a NULL parameter and ECDSA ones have none, so the list holds two
        // nodes here and one in the EC branch.
        work->algorithm[i++] = asn1_value(ASN1_VAL_NULL, nullptr);
    }
    work->algorithm[i] = asn1_end();
    // Only the OID node is replaced; the NULL after an RSA identifier stays. SHA-1 with RSA is
    // reached only this way, as the RSA default is SHA-256.
    if (useRequest) {
        work->algorithmBytes = Asn1Bytes{requestedLength, requested, 0};
        work->algorithm[0] = asn1_value(ASN1_VAL_RAW, &work->algorithmBytes);
    }

    // Issuer: the DRK's subject exactly as its certificate holds it, so that the chain links
    // whatever attributes and string types that name has.
    if (drk->subjectName.bytes == nullptr || drk->subjectName.length == 0) {
        LOG_E("Failed to make ASN.1 data for issuer.");
        return RK_ERR_CERT_BUILD;
    }
    work->issuerBytes = Asn1Bytes{drk->subjectName.length, drk->subjectName.bytes, 0};

    // The dnQualifier goes after the existing attributes and has to be added before
    // asn1_build_name turns the subject into nodes.
    const AttrSubst& dnq = *getAttrSubstPtr(ATTR_DN_QUALIFIER);
    if (dnq.value != nullptr) {
        if (!valid_text(dnq)) {
            LOG_E("Invalid dnQualifier attribute.");
            return RK_ERR_INVALID_ARGUMENT;
        }
        if (work->subject.count < X509_NAME_MAX_ATTRIBUTES) {
            work->subject.attributes[work->subject.count++] =
                X509NameAttribute{X509_ATTR_DNQ, dnq.value, dnq.length};
        } else {
            LOG_E("Subject attributes were over the maximum.");
        }
    }
    work->subjectName = asn1_build_name(&work->subject);
    if (work->subjectName == nullptr) {
        LOG_E("Failed to make ASN.1 data for subject.");
        return RK_ERR_CERT_BUILD;
    }

    result = asn1_build_validity(work->notBefore, sizeof work->notBefore, work->notAfter,
                                 sizeof work->notAfter, &work->validity);
    if (result != RK_OK) {
        LOG_E("Failed to make UTC time with error %d.", result);
        return result;
    }
    // The type is chosen for each date on its own, because the two can differ: RFC 5280 uses
    // UTCTime through 2049 and GeneralizedTime from 2050, and a notBefore in 2040 gives a notAfter
    // in 2052.
    work->times[0] = asn1_value(asn1_time_value_type(work->validity.notBefore.year), work->notBefore);
    work->times[1] = asn1_value(asn1_time_value_type(work->validity.notAfter.year), work->notAfter);
    work->times[2] = asn1_end();

    const AttrSubst& keyUsage = *getAttrSubstPtr(ATTR_KEY_USAGE);
    const AttrSubst& extKeyUsage = *getAttrSubstPtr(ATTR_EXT_KEY_USAGE);
    const AttrSubst& altName = *getAttrSubstPtr(ATTR_SUBJECT_ALT_NAME);
    // All three are checked before any extension is built. The values go into the certificate byte
    // for byte, so a malformed one would otherwise end up signed.
    if ((keyUsage.value != nullptr && !valid_key_usage(keyUsage)) ||
        (extKeyUsage.value != nullptr && !valid_sequence(extKeyUsage)) ||
        (altName.value != nullptr && !valid_general_names(altName))) {
        LOG_E("Invalid extension attribute.");
        return RK_ERR_INVALID_ARGUMENT;
    }
    work->extensions[0] =
        keyUsage.value != nullptr
            ? asn1_build_ext_raw(&kOidKeyUsage, keyUsage.value, keyUsage.length, 1)
            : asn1_build_ext_raw(&kOidKeyUsage, kDefaultKeyUsage, sizeof kDefaultKeyUsage, 1);
    // AuthorityKeyIdentifier ::= SEQUENCE { keyIdentifier [0] IMPLICIT OCTET STRING }.
    Asn1Bytes keyId{drk->subjectKeyIdentifier.length, drk->subjectKeyIdentifier.bytes, 0};
    // The DRK's subject key identifier becomes this certificate's authority key identifier, which
    // helps a verifier find the issuing key. generateCertificate has already checked that the DRK
    // certificate has one.
    Asn1Value keyIdRaw[2] = {asn1_value(ASN1_VAL_RAW, &keyId), asn1_end()};
    Asn1Value keyIdField[2] = {asn1_value(ASN1_VAL_CONTEXT_0_PRIMITIVE, keyIdRaw), asn1_end()};
    Asn1Value authorityKeyId = asn1_value(ASN1_VAL_SEQUENCE, keyIdField);
    work->extensions[1] = asn1_build_ext(&kOidAuthorityKeyId, &authorityKeyId, 0);
    work->extensions[2] =
        asn1_build_ext_raw(&kOidBasicConstraints, kBasicConstraintsLeaf, sizeof kBasicConstraintsLeaf, 0);
    // Three extensions are always present; the two optional ones bring the count to at most 5, the
    // size of work->extensions, which leaves the sixth element of extensionList for the end mark.
    size_t count = 3;
    if (extKeyUsage.value != nullptr)
        work->extensions[count++] =
            asn1_build_ext_raw(&kOidExtKeyUsage, extKeyUsage.value, extKeyUsage.length, 0);
    if (altName.value != nullptr)
        work->extensions[count++] = asn1_build_ext_raw(&kOidSubjectAltName, altName.value, altName.length, 0);
    // One check covers all the builders; extensions that were built stay in work->extensions,
    // where release frees them.
    for (size_t e = 0; e < count; ++e) {
        if (work->extensions[e] == nullptr) {
            LOG_E("Missed setting extension field data.");
            return RK_ERR_CERT_BUILD;
        }
        work->extensionList[e] = asn1_value(ASN1_VAL_SEQUENCE, work->extensions[e]);
    }
    work->extensionList[count] = asn1_end();
    work->extensionsField[0] = asn1_value(ASN1_VAL_SEQUENCE, work->extensionList);
    work->extensionsField[1] = asn1_end();

    work->version[0] = asn1_int_value(kVersion3);
    work->version[1] = asn1_end();
    // The first byte is the low one: 34 92 gives 0x9234, and the mask clears the top bit to leave
    // 0x1234.
    uint32_t serial =
        (static_cast<uint32_t>(work->serial[0]) | static_cast<uint32_t>(work->serial[1]) << 8) & kSerialMask;
    work->publicKeyBytes = Asn1Bytes{static_cast<uint32_t>(work->publicKeyLength), work->publicKey, 0};
    size_t t = 0;
    // X.509 fixes this order: version, serial number, signature algorithm, issuer, validity,
    // subject, public key, extensions. Issuer and public key are raw nodes because they already
    // are complete DER elements.
    work->tbs[t++] = asn1_value(ASN1_VAL_CONTEXT_0, work->version);
    work->tbs[t++] = asn1_int_value(serial);
    work->tbs[t++] = asn1_value(ASN1_VAL_SEQUENCE, work->algorithm);
    work->tbs[t++] = asn1_value(ASN1_VAL_RAW, &work->issuerBytes);
    work->tbs[t++] = asn1_value(ASN1_VAL_SEQUENCE, work->times);
    work->tbs[t++] = asn1_value(ASN1_VAL_SEQUENCE, work->subjectName);
    work->tbs[t++] = asn1_value(ASN1_VAL_RAW, &work->publicKeyBytes);
    work->tbs[t++] = asn1_value(ASN1_VAL_CONTEXT_3, work->extensionsField);
    work->tbs[t] = asn1_end();
    return RK_OK;
}

// Steps 15 on: encode with a zero signature, hash the TBS as the parser reads it, sign, encode.
int sign_and_encode(CertWork* work, uint8_t* output, size_t* length, KEY* signingKey) {
    // Taken as the upper bound of the signature's length; the real length is known only after
    // signing.
    work->signatureCapacity = KEY_size(signingKey);
    work->signature =
        static_cast<uint8_t*>(cryptoMalloc(work->signatureCapacity != 0 ? work->signatureCapacity : 1));
    if (work->signature == nullptr) {
        LOG_E("Failed to allocate memory for signatureValue.");
        return RK_ERR_NO_MEMORY;
    }
    work->signatureBytes = Asn1Bytes{static_cast<uint32_t>(work->signatureCapacity), work->signature, 0};
    work->certificate[0] = asn1_value(ASN1_VAL_SEQUENCE, work->tbs);
    // The same nodes serve here and inside the TBS, since X.509 requires both algorithm fields to
    // be identical.
    work->certificate[1] = asn1_value(ASN1_VAL_SEQUENCE, work->algorithm);
    work->certificate[2] = asn1_value(ASN1_VAL_BIT_STRING, &work->signatureBytes);
    work->certificate[3] = asn1_end();

    int result = asn1_check_values(work->certificate);
    if (result != RK_OK) {
        LOG_E("Certificate has wrong ASN.1 structure with error %d.", result);
        return result;
    }
    // *length comes in as the size of output. The first pass overwrites written, so the second
    // starts again from this copy.
    const size_t capacity = *length;
    size_t written = capacity;
    if ((result = asn1_gen_sequence(output, &written, work->certificate)) != RK_OK) {
        LOG_E("Failed to generate sequence with error %d.", result);
        return result;
    }
    // getCertHash works on a parsed certificate, which is why an encoding with a placeholder
    // signature has to exist first. Parsing also stops a certificate that the project's own parser
    // would refuse.
    result = x509v3ParseCertificate(output, written, &work->parsed);
    if (result != 0) {
        LOG_E("Failed to parse x.509 certificate with error %d.", result + RK_ERR_CERT_BASE);
        return result + RK_ERR_CERT_BASE;
    }
    int32_t digestId = 0;
    size_t digestLength = sizeof work->digest;
    if ((result = getCertHash(&work->parsed, &digestId, work->digest, &digestLength)) != RK_OK) {
        LOG_E("Failed to make certificate hash with error %d.", result);
        return result;
    }
    size_t signatureLength = work->signatureCapacity;
    result = KEY_sign(signingKey, static_cast<uint32_t>(digestId), work->digest, digestLength,
                      work->signature, &signatureLength);
    if (result != RK_OK) {
        LOG_E("Failed to sign for certificate with errot %d.", result);
        return result;
    }
    // A DER-encoded ECDSA signature varies in length, so the BIT STRING is cut from the capacity
    // to the real size. Its node points at signatureBytes and needs no rebuilding. The TBS does
    // not contain the signature, so its bytes, and with them the digest, stay the same in the
    // second pass.
    work->signatureBytes.length = static_cast<uint32_t>(signatureLength);
    if ((result = asn1_check_values(work->certificate)) != RK_OK)
        LOG_E("Failed to validate ASN.1 certificate with error %d.", result);
    written = capacity;
    if ((result = asn1_gen_sequence(output, &written, work->certificate)) != RK_OK) {
        LOG_E("Failed to generate sequence with error %d.", result);
        return result;
    }
    *length = written;
    // *length changes only on success. After a failure, output may already hold the first encoding
    // with its placeholder signature.
    return RK_OK;
}

}  // namespace

int generateUid(const uint8_t* uid, size_t length, const ServiceKeyInfo* info, const char** out,
                size_t* outLength) {
    // Cleared even before the argument check, so a failed call leaves no earlier UID behind.
    std::memset(g_uid, 0, sizeof g_uid);
    if (uid == nullptr || length == 0 || info == nullptr || out == nullptr || outLength == nullptr) {
        LOG_E("%s : Invalid argument.", "generateUid");
        return RK_ERR_INVALID_ARGUMENT;
    }
    // A name that fills its field may have no terminator, so the search is bounded.
    const size_t nameLength = strnlen(info->serviceName, SERVICE_NAME_MAX_LENGTH);
    char* end = g_uid;
    // With service name svc and parts a and b, PHN123ROOT (10 characters) keeps its first 6 and
    // becomes PHN123svc:a:b.
    if (starts_with(uid, length, kUidV1Prefix) && ends_with(uid, length, kUidV1Suffix)) {
        // First generation: "PHN...ROOT" gives up its "ROOT" for the service's own fields.
        const size_t kept = length - (sizeof kUidV1Suffix - 1);
        if (length <= sizeof kUidV1Suffix - 1 || kept > CERT_UID_V1_PREFIX_MAX) {
            LOG_E("Uid buffer is too small.");
            return RK_ERR_LENGTH;
        }
        end = append(end, uid, kept);
        end = append(end, info->serviceName, nameLength);
        end = append(end, ":", 1);
        end = append(end, info->uidPart1, strnlen(info->uidPart1, SERVICE_UID_PART_SIZE));
        end = append(end, ":", 1);
        end = append(end, info->uidPart2, strnlen(info->uidPart2, SERVICE_UID_PART_SIZE));
    } else {
        // Second generation: nothing is removed, so DRK_V2x with service name svc becomes
        // DRK_V2x:svc. The two uidPart fields are not used.
        if (!starts_with(uid, length, kUidV2Prefix)) {
            LOG_E("Issuer UID(from device root certificate) is invalid.");
            return RK_ERR_INVALID_ARGUMENT;
        }
        if (length > CERT_UID_V2_MAX) {
            LOG_E("Uid buffer is too small.");
            return RK_ERR_LENGTH;
        }
        end = append(end, uid, length);
        end = append(end, ":", 1);
        end = append(end, info->serviceName, nameLength);
    }
    *end = '\0';
    *out = g_uid;
    *outLength = static_cast<size_t>(end - g_uid);
    return RK_OK;
}

int generateCertificate(uint8_t* output, size_t* length, const ServiceKeyInfo* info, const ParsedCert* drk,
                        KEY* subjectKey, KEY* signingKey) {
    if (output == nullptr || length == nullptr || info == nullptr || drk == nullptr ||
        subjectKey == nullptr || signingKey == nullptr) {
        LOG_E("%s : Invalid argument.", "generateCertificate");
        return RK_ERR_INVALID_ARGUMENT;
    }
    // From here on every exit has to release this block. Its nodes point at other members of the
    // same block, so it must not be copied or moved once build_tbs has run.
    CertWork* work = static_cast<CertWork*>(cryptoMalloc(sizeof(CertWork)));
    if (work == nullptr) return RK_ERR_NO_MEMORY;

    // A short count is an error as well, because part of the serial would then not be random.
    int got = getRandBlock(work->serial, sizeof work->serial);
    if (got != static_cast<int>(sizeof work->serial)) {
        int code = got < 0 ? got : RK_ERR_LENGTH;
        LOG_E("Failed to make serial no with error %d.", code);
        release(work);
        return fail_structure(code);
    }
    // build_tbs needs this identifier for the authority key identifier that ties the new
    // certificate to the DRK.
    if ((drk->extensionFlags & X509_EXT_SUBJECT_KEY_IDENTIFIER) == 0) {
        LOG_E("No subject key identifier.");
        release(work);
        return fail_structure(RK_ERR_INVALID_ARGUMENT);
    }

    // The subject is the DRK's subject with the service's UID in place of the DRK's own.
    work->subject = drk->subject;
    X509NameAttribute* uid = nullptr;
    // Only the first UID is replaced, and in its own position, so the order of the subject's
    // attributes is kept.
    for (uint32_t i = 0; i < work->subject.count && i < X509_NAME_MAX_ATTRIBUTES; ++i) {
        if (work->subject.attributes[i].type == X509_ATTR_UID) {
            uid = &work->subject.attributes[i];
            break;
        }
    }
    if (uid == nullptr) {
        if (work->subject.count >= X509_NAME_MAX_ATTRIBUTES) {
            LOG_E("Subject number attributes reaches maximum.");
            release(work);
            return fail_structure(RK_ERR_INVALID_ARGUMENT);
        }
        uid = &work->subject.attributes[work->subject.count++];
        *uid = X509NameAttribute{X509_ATTR_UID, nullptr, 0};
    }
    const char* serviceUid = nullptr;
    size_t serviceUidLength = 0;
    int result = generateUid(uid->value, uid->length, info, &serviceUid, &serviceUidLength);
    if (result != RK_OK) {
        LOG_E("Failed to make Uid with error %d.", result);
        release(work);
        return fail_structure(result);
    }
    *uid = X509NameAttribute{X509_ATTR_UID, reinterpret_cast<const uint8_t*>(serviceUid),
                             static_cast<uint32_t>(serviceUidLength)};

    // Twelve years from the DRK's notBefore, on a day that month has in every year.
    work->validity.notBefore = drk->notBefore;
    X509Time& notAfter = work->validity.notAfter;
    const X509Time& from = drk->notBefore;
    notAfter = from;
    // Months count from 1, so 1 is taken off before dividing: for May 2020, 5 + 144 - 1 = 148
    // gives 148 / 12 = 12 years and month 148 % 12 + 1 = 5, which is May 2032. Without the - 1,
    // December would spill into the next year.
    notAfter.year = static_cast<uint16_t>(from.year + (from.month + kValidityYears * 12 - 1) / 12);
    notAfter.month = static_cast<uint8_t>((from.month + kValidityYears * 12 - 1) % 12 + 1);
    // A notBefore of 29 February 2024 gives 28 February 2036, and a 31st also becomes the 28th.
    if (notAfter.day > kLastCommonDay) notAfter.day = kLastCommonDay;

    result = build_tbs(work, drk, subjectKey);
    if (result == RK_OK) result = sign_and_encode(work, output, length, signingKey);
    if (result != RK_OK) LOG_E("Failed to make ASN.1 format with error %d.", result);
    release(work);
    return result;
}
