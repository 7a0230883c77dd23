// The DER encoder: a tree of Asn1Value is measured bottom-up, the capacity is tested once, and
// the tree is written depth-first. Results are 0 or a negative code (-22 too small, -2 bad).
#pragma once

#include "crypto/x509/asn1_types.h"

#include <cstddef>
#include <cstdint>

// Contents longer than this have no length form in this encoder and are refused.
#define ASN1_MAX_CONTENTS 0xFFFFFFu
// What the measuring functions answer for a tree too large to encode.
#define ASN1_SIZE_INVALID SIZE_MAX

// Contents length of a value (containers: the sum of their children's encoded sizes).
size_t asn1_get_val_bytes(const Asn1Value* value);
// Encoded size: header and contents (ASN1_VAL_RAW: its bytes alone).
size_t asn1_value_size(const Asn1Value* value);
// Writes one value into `output` of `capacity` bytes.
int asn1_gen_field(uint8_t* output, size_t capacity, const Asn1Value* value);
// Writes the array as one SEQUENCE; *length is the capacity on entry, the encoded size on
// success and 0 after a failure.
int asn1_gen_sequence(uint8_t* output, size_t* length, const Asn1Value* values);
// 0 when every value up to the terminator has its data (INTEGER and NULL need none),
// containers checked through; -2 otherwise.
int asn1_check_values(const Asn1Value* values);
