// Small DER readers shared by the key parsers, KEY_populate and the X.509 parser. They never
// read past the bytes they are given; every failure is -1.
#pragma once

#include "crypto/x509/asn1_types.h"

#include <cstddef>
#include <cstdint>

// Reads one identifier and length; the contents must lie within `available` bytes.
int asn1ParseHeader(const uint8_t* bytes, size_t available, Asn1Header* header);
// Decodes the contents of an OBJECT IDENTIFIER (at most 20 arcs).
int asn1ParseOid(const uint8_t* contents, size_t length, Asn1Oid* oid);
// Reads a whole universal, non-empty OBJECT IDENTIFIER element; *next is the byte after it.
int asn1ParseOidElement(const uint8_t* bytes, size_t available, Asn1Oid* oid, const uint8_t** next);
// The arcs in dotted decimal form, cut at the capacity and always terminated; the length written.
int asn1OidToString(const Asn1Oid* oid, char* text, size_t capacity);
// The first up to four data bytes of BIT STRING contents, each bit-reversed, so that X.509
// bit n becomes bit n of the result; 0 for fewer than two bytes.
uint32_t asn1BitStringToInt(const uint8_t* contents, size_t length);

// True when the header is the universal element with that tag number.
inline bool asn1IsUniversal(const Asn1Header& header, uint32_t tag) {
    return header.cls == ASN1_CLASS_UNIVERSAL && header.tag == tag;
}
// The byte after the element whose header this is.
inline const uint8_t* asn1End(const Asn1Header& header) { return header.contents + header.length; }
