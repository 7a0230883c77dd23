// Arbitrary bytes through the X.509 parser and what the applications do with a parsed
// certificate: the name printer, the UID reader and the device root key profile check. Every
// pointer the parser hands out must lie within the input.
#include "crypto/x509/cert_attrs.h"
#include "crypto/x509/cert_verify.h"
#include "crypto/x509/drk_profile.h"
#include "crypto/x509/x509_names.h"
#include "crypto/x509/x509_parser.h"

#include <platform/log_capture.h>

#include <cstdint>
#include <cstdlib>

namespace {

// Bounds of the current input, set at the start of each run and read by check_within().
const uint8_t* g_begin;
const uint8_t* g_end;

// Aborts unless the range lies inside the input. A null pointer passes whatever its length, as a
// field that is absent.
void check_within(const void* pointer, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(pointer);
    if (p == nullptr) return;
    // The length is compared with the space left instead of forming p + length, which could
    // overflow. In a 10-byte input, a pointer at offset 8 passes with length 2 and aborts with 3;
    // one at g_end passes only with 0.
    if (p < g_begin || p > g_end || length > static_cast<size_t>(g_end - p)) abort();
}

void check_name(const X509Name& name) {
    // Checked first, since the loop below uses count as its index limit for attributes.
    if (name.count > X509_NAME_MAX_ATTRIBUTES) abort();
    for (uint32_t i = 0; i < name.count; ++i) check_within(name.attributes[i].value, name.attributes[i].length);
    check_within(name.emailAddress.bytes, name.emailAddress.length);
    check_within(name.rfc822Name.bytes, name.rfc822Name.length);
    check_within(name.dnsName.bytes, name.dnsName.length);
    check_within(name.uniformResourceIdentifier.bytes, name.uniformResourceIdentifier.length);
    check_within(name.ipAddress.bytes, name.ipAddress.length);
    char text[128];
    x509v3NameToString(&name, text, sizeof text);
}

void check_record(const ParsedCert& cert) {
    check_name(cert.issuer);
    check_name(cert.subject);
    check_within(cert.publicKey.bytes, cert.publicKey.length);
    check_within(cert.subjectPublicKeyInfo.bytes, cert.subjectPublicKeyInfo.length);
    check_within(cert.signatureValue.bytes, cert.signatureValue.length);
    check_within(cert.subjectKeyIdentifier.bytes, cert.subjectKeyIdentifier.length);
    check_within(cert.authorityKeyIdentifier.bytes, cert.authorityKeyIdentifier.length);
    check_within(cert.certificate.bytes, cert.certificate.length);
    check_within(cert.tbs.bytes, cert.tbs.length);
    check_within(cert.subjectName.bytes, cert.subjectName.length);
    if (cert.signature.parameters != nullptr && cert.signature.parameterLength > 0)
        check_within(cert.signature.parameters, static_cast<size_t>(cert.signature.parameterLength));
    if (cert.notBefore.text != nullptr) check_within(cert.notBefore.text, 13);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::log::Capture quiet;
    g_begin = data;
    g_end = data + size;
    ParsedCert cert;
    // cert starts uninitialised and is read only once the parser reports success.
    if (x509v3ParseCertificate(data, size, &cert) == 0) {
        check_record(cert);
        // Return values are ignored from here on: a refusal is a normal outcome for arbitrary
        // input, and only a crash or sanitizer report counts.
        validateDrkCert(&cert);
        uint8_t digest[32];
        size_t length = sizeof digest;
        int32_t digestId = 0;
        getCertHash(&cert, &digestId, digest, &length);
        char uid[RK_UID_CAPACITY + 1];
        // Takes the raw input rather than cert, so it does its own reading of the bytes.
        getCertUid(data, size, uid, RK_UID_CAPACITY);
    }
    return 0;
}
