// The DER value model of the encoder and the records of the readers.
#pragma once

#include <cstddef>
#include <cstdint>

// Value types of the encoder (the DER tag each writes).
enum : uint32_t {
    ASN1_VAL_END = 0,                // terminates an array of values
    ASN1_VAL_BOOLEAN = 1,            // 01: FF when the pointer is non-null, else 00
    ASN1_VAL_INTEGER = 2,            // 02: the u32 held in the value itself
    ASN1_VAL_INTEGER_BYTES = 3,      // 02: Asn1Bytes, a sign octet added when needed
    ASN1_VAL_NULL = 4,               // 05
    ASN1_VAL_BIT_STRING = 5,         // 03: Asn1Bytes with its unused-bit count
    ASN1_VAL_OCTET_STRING = 6,       // 04: Asn1Bytes
    ASN1_VAL_OID = 7,                // 06: Asn1OidRef
    ASN1_VAL_UTF8_STRING = 8,        // 0C: zero-terminated text
    ASN1_VAL_IA5_STRING = 9,         // 16
    ASN1_VAL_PRINTABLE_STRING = 10,  // 13
    ASN1_VAL_UTC_TIME = 11,          // 17
    ASN1_VAL_SEQUENCE = 12,          // 30: array of values
    ASN1_VAL_SET = 13,               // 31: array of values, kept in order
    ASN1_VAL_CONTEXT_0 = 14,         // A0: array of values
    ASN1_VAL_CONTEXT_0_PRIMITIVE = 15,  // 80: array of values
    ASN1_VAL_CONTEXT_1 = 16,         // A1: array of values
    ASN1_VAL_CONTEXT_3 = 17,         // A3: array of values
    ASN1_VAL_RAW = 18,               // Asn1Bytes written as they are: a ready-made element
    ASN1_VAL_GENERALIZED_TIME = 19,  // 18: zero-terminated text (years outside 1950-2049)
    ASN1_VAL_TYPE_LAST = 19,
};

// One value of a tree. For ASN1_VAL_INTEGER the pointer field holds the number itself.
struct Asn1Value {
    uint32_t type;
    void* data;
};

struct Asn1Bytes {
    uint32_t length;
    const uint8_t* bytes;
    uint32_t unusedBits;  // BIT STRING only
};

// An object identifier to write: `count` arcs.
struct Asn1OidRef {
    uint32_t count;
    const uint32_t* arcs;
};

#define ASN1_OID_MAX_ARCS 20u

// An object identifier as read: at most 20 arcs.
struct Asn1Oid {
    uint32_t arcs[ASN1_OID_MAX_ARCS];
    uint32_t count;
};

// Identifier classes (bits 7-6 of the identifier octet).
#define ASN1_CLASS_UNIVERSAL 0u
#define ASN1_CLASS_APPLICATION 1u
#define ASN1_CLASS_CONTEXT 2u
#define ASN1_CLASS_PRIVATE 3u

// Universal tag numbers the readers look for.
#define ASN1_TAG_BOOLEAN 1u
#define ASN1_TAG_INTEGER 2u
#define ASN1_TAG_BIT_STRING 3u
#define ASN1_TAG_OCTET_STRING 4u
#define ASN1_TAG_NULL 5u
#define ASN1_TAG_OID 6u
#define ASN1_TAG_SEQUENCE 16u
#define ASN1_TAG_SET 17u

// One element header as read.
struct Asn1Header {
    const uint8_t* contents;
    uint8_t identifier;
    uint8_t cls;
    uint8_t constructed;
    uint32_t tag;
    uint32_t length;
};

// Helpers to fill values.
inline Asn1Value asn1_value(uint32_t type, const void* data) {
    return Asn1Value{type, const_cast<void*>(data)};
}
inline Asn1Value asn1_int_value(uint32_t number) {
    return Asn1Value{ASN1_VAL_INTEGER, reinterpret_cast<void*>(static_cast<uintptr_t>(number))};
}
inline Asn1Value asn1_end() { return Asn1Value{ASN1_VAL_END, nullptr}; }
