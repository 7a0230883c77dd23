// Records shared by the DER writer, the certificate generator and the X.509 parser: names,
// times, algorithm identifiers and the parsed certificate. Every pointer refers into the
// certificate's DER (or into a builder's own storage); values are not terminated.
#pragma once

#include "crypto/x509/asn1_types.h"

#include <cstdint>

// Attribute types of names.
enum : uint32_t {
    X509_ATTR_NONE = 0,
    X509_ATTR_DC = 1,
    X509_ATTR_CN = 2,
    X509_ATTR_C = 3,
    X509_ATTR_L = 4,
    X509_ATTR_ST = 5,
    X509_ATTR_O = 6,
    X509_ATTR_OU = 7,
    X509_ATTR_UID = 8,
    X509_ATTR_DNQ = 9,
};

#define X509_NAME_MAX_ATTRIBUTES 20u

struct X509NameAttribute {
    uint32_t type;
    const uint8_t* value;
    uint32_t length;
};

struct X509ByteRef {
    const uint8_t* bytes;
    uint32_t length;
};

struct X509Name {
    X509NameAttribute attributes[X509_NAME_MAX_ATTRIBUTES];
    uint32_t count;
    X509ByteRef emailAddress;
    // From an alternative-name extension.
    X509ByteRef rfc822Name;
    X509ByteRef dnsName;
    X509ByteRef uniformResourceIdentifier;
    X509ByteRef ipAddress;
    Asn1Oid registeredId;
};

struct X509Time {
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    const uint8_t* text;
    const uint8_t* closingZ;
};

struct X509AlgorithmIdentifier {
    Asn1Oid algorithm;
    Asn1Oid parameterOid;     // when the parameters are an OBJECT IDENTIFIER (a named curve)
    int32_t parameterLength;  // -1 without parameters, 0 for NULL
    const uint8_t* parameters;
};

// Extension flags of a parsed certificate.
#define X509_EXT_BASIC_CONSTRAINTS 0x01u
#define X509_EXT_PATH_LEN_CONSTRAINT 0x02u
#define X509_EXT_KEY_USAGE 0x04u
#define X509_EXT_SUBJECT_ALT_NAME 0x08u
#define X509_EXT_ISSUER_ALT_NAME 0x10u
#define X509_EXT_SUBJECT_KEY_IDENTIFIER 0x20u
#define X509_EXT_AUTHORITY_KEY_IDENTIFIER 0x40u

struct X509LengthRef {
    uint32_t length;
    const uint8_t* bytes;
};

// One certificate as the parser reads it, without copies: the DER must outlive the record.
struct ParsedCert {
    ParsedCert* next;
    uint32_t version;  // 0 (v1), 1 (v2) or 2 (v3)
    uint32_t serial;   // low 32 bits of the serial number
    X509AlgorithmIdentifier signature;
    X509Name issuer;
    X509Name subject;
    X509Time notBefore;
    X509Time notAfter;
    X509AlgorithmIdentifier publicKeyAlgorithm;
    X509ByteRef publicKey;             // subjectPublicKey after its unused-bit octet
    X509ByteRef subjectPublicKeyInfo;  // the whole element
    X509AlgorithmIdentifier signatureAlgorithm;
    X509ByteRef signatureValue;        // after its unused-bit octet
    uint32_t extensionFlags;
    uint32_t cA;
    uint32_t pathLenConstraint;
    uint32_t basicConstraintsCritical;
    X509LengthRef subjectKeyIdentifier;
    X509LengthRef authorityKeyIdentifier;
    uint32_t keyUsageCritical;
    uint32_t keyUsage;
    X509ByteRef certificate;  // the whole certificate element
    X509ByteRef tbs;          // the whole tbsCertificate element: the bytes that are signed
    // The subject Name element as it stands in the DER, header included: a certificate this one
    // issues names its issuer with exactly these bytes (the name record keeps only the
    // attributes the parser knows).
    X509ByteRef subjectName;
};
