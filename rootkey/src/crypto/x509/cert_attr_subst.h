// The attribute substitution table: values a service-key request supplies for the certificate
// it gets (public exponent, signature algorithm, keyUsage, dnQualifier, extKeyUsage,
// subjectAltName). Each slot points into the current command's request payload, so the table
// is valid during one command only; the service key manager's dispatcher clears it before every
// command.
#pragma once

#include <cstddef>
#include <cstdint>

// Attribute types, which are also the TLV tags of the attributes element.
#define ATTR_EXPONENT 1u           // INTEGER: the RSA public exponent
#define ATTR_SIGN_ALGORITHM 3u     // OBJECT IDENTIFIER element
#define ATTR_KEY_USAGE 5u          // BIT STRING: the keyUsage extension value
#define ATTR_DN_QUALIFIER 6u       // text: a dnQualifier appended to the subject
#define ATTR_EXT_KEY_USAGE 7u      // the extKeyUsage extension value (setAttrSubst only)
#define ATTR_SUBJECT_ALT_NAME 29u  // GeneralNames: the subjectAltName extension value

#define ATTR_DEFAULT_EXPONENT 65537u

struct AttrSubst {
    uint32_t length;
    const uint8_t* value;  // null: the slot is empty
};

// The slot of a type (1, 3, 5, 6, 7, 29), or null.
AttrSubst* getAttrSubstPtr(uint32_t type);
// Fills a slot; -12002 for a type without one.
int setAttrSubst(uint32_t type, const uint8_t* value, uint32_t length);
// The value of a filled slot; -12002 for a missing output, a type without a slot or an empty slot.
int getAttrSubst(uint32_t type, const uint8_t** value, uint32_t* length);
void clearAttrSubst();
// Empties the table, then fills the slots of tags 1, 3, 5, 6 and 29 from the attributes' TLV
// container (pointers into it, no copies). Absent tags leave their slot empty. 0.
int parseAttrs(const uint8_t* attributes, size_t length);
// The public exponent for RSA key generation: 3 when slot 1 holds the INTEGER 3, otherwise
// 65537 (an empty slot, a value that is not a small INTEGER, or any other number).
uint32_t getTlvExponent();
