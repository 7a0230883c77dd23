// The X.509 certificate parser of the device-root-key applications. It reads one DER
// certificate into a ParsedCert without copying: every string, key and signature in the record
// points into the caller's buffer, which must outlive the record and every copy of it.
#pragma once

#include "crypto/x509/x509_types.h"

#include <cstddef>
#include <cstdint>

// Parser results; callers report them as code - 14000.
enum : int {
    X509_ERR_ARGUMENT = -2,         // missing buffer, zero length or missing record
    X509_ERR_NOT_SEQUENCE = -3,     // certificate or tbsCertificate not a universal SEQUENCE
    X509_ERR_SIGNATURE_TYPE = -4,   // signatureValue not a universal BIT STRING
    X509_ERR_STRUCTURE = -5,        // overlong certificate, unreadable TBS element, empty signature...
    X509_ERR_UNUSED_BITS = -6,      // signatureValue's unused-bit count not 0
    X509_ERR_VERSION = -9,
    X509_ERR_SERIAL = -10,          // also: element after issuerUniqueID not context-specific
    X509_ERR_ALGORITHM = -11,
    X509_ERR_NAME = -12,
    X509_ERR_VALIDITY = -13,
    X509_ERR_PUBLIC_KEY = -14,
    X509_ERR_EXTENSIONS = -15,
};

// 0 or one of the codes above. The record is zeroed first; after a failure it is partial.
// Bytes after the certificate are ignored.
int x509v3ParseCertificate(const uint8_t* der, size_t length, ParsedCert* cert);
