// Helpers of the extension value builders: the list texts of the extension tags, written by
// people, so blanks anywhere are dropped before a list is read; and the measured DER encoding
// of a crypto-library object into a new string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "params/km_params.h"

// Removes every space, tab, line feed and zero byte in place and wipes the freed tail;
// returns the remaining length.
size_t km_remove_blanks(uint8_t* text, size_t len);

// Reads a list tag as an allocated copy without blanks (the caller frees out->data): 1 with the
// text (possibly empty once blanks are gone), 0 when the tag is absent or its value empty,
// -1 when it cannot be read.
int km_read_list_text(const km_stack* set, uint32_t tag, km_bytes* out);

// Where an encoding stopped.
enum km_i2d_step { KM_I2D_DONE, KM_I2D_LENGTH, KM_I2D_ALLOC, KM_I2D_ENCODE };

// Measures, allocates and encodes `obj` with `i2d`, requiring the second pass to give the
// measured length, and puts the bytes into a new string in *out.
template <typename T>
km_i2d_step km_i2d_to_string(int (*i2d)(const T*, unsigned char**), const T* obj, km_asn1_string** out) {
    int len = i2d(obj, nullptr);
    if (len <= 0) return KM_I2D_LENGTH;
    auto* der = static_cast<unsigned char*>(malloc(static_cast<size_t>(len)));
    if (!der) return KM_I2D_ALLOC;
    unsigned char* p = der;
    km_i2d_step step = KM_I2D_ENCODE;
    if (i2d(obj, &p) == len && (*out = km_set_ASN1_OCTET_STRING(der, static_cast<size_t>(len)))) step = KM_I2D_DONE;
    free(der);
    return step;
}
