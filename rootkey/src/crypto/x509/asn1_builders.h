// Builders of the value trees that certificates are made of: extensions, name attributes,
// names and validity times. Trees come from cryptoMalloc and go back with asn1_free_ext
// (extensions) or asn1_free_values (names).
#pragma once

#include "crypto/x509/asn1_types.h"
#include "crypto/x509/x509_types.h"

#include <cstddef>
#include <cstdint>

// Extension ::= SEQUENCE { extnID, [critical TRUE], extnValue } as an array to place in a
// SEQUENCE entry; the value is encoded into the OCTET STRING now. Null on failure.
Asn1Value* asn1_build_ext(const Asn1OidRef* oid, const Asn1Value* value, int critical);
// The same with ready-made DER bytes (copied) as the extension value.
Asn1Value* asn1_build_ext_raw(const Asn1OidRef* oid, const uint8_t* bytes, size_t length, int critical);
void asn1_free_ext(Asn1Value* extension);

// [SEQUENCE { OBJECT IDENTIFIER, string }] with a zero-terminated copy of the bytes.
Asn1Value* asn1_build_attr(const Asn1OidRef* oid, uint32_t stringType, const uint8_t* bytes, size_t length);
// One SET per attribute, in order, then the terminator; place it as a SEQUENCE entry to make
// the Name. Null for an attribute type without a row, or when memory runs out.
Asn1Value* asn1_build_name(const X509Name* name);
// Frees every container array and every string text of the tree, then the array.
void asn1_free_values(Asn1Value* values);

#define ASN1_UTC_TIME_TEXT 14u          // 13 characters and the terminator
#define ASN1_GENERALIZED_TIME_TEXT 16u  // 15 characters and the terminator
// The two time texts of the certificate's notBefore and notAfter: UTCTime (YYMMDDhhmmssZ) for
// the years 1950 to 2049 and GeneralizedTime (YYYYMMDDhhmmssZ) for every other year, as RFC 5280
// 4.1.2.5 asks, so that no year is written as one a century away. -2 for a capacity below the
// text's (14 or 16) or a field out of range, with nothing written.
int asn1_build_validity(char* notBefore, size_t notBeforeCapacity, char* notAfter,
                        size_t notAfterCapacity, const ParsedCert* times);
// The value type that writes a time of that year: ASN1_VAL_UTC_TIME or ASN1_VAL_GENERALIZED_TIME.
uint32_t asn1_time_value_type(uint32_t year);
