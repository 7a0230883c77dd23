// A read-only view of DER bytes for the certificate parser. Every read is built on one
// primitive, derTake, which hands out n bytes from the front or fails and leaves the view as it
// was; so no reader can step past the bytes it was given.
#pragma once

#include "crypto/x509/asn1_reader.h"
#include "crypto/x509/asn1_types.h"

#include <cstddef>
#include <cstdint>

struct DerView {
    const uint8_t* data;
    size_t length;
};

inline DerView derView(const uint8_t* data, size_t length) { return DerView{data, length}; }
inline bool derEmpty(const DerView& view) { return view.length == 0; }

// Takes n bytes from the front of the view; false (view unchanged) when fewer remain.
bool derTake(DerView* view, size_t n, const uint8_t** taken);

// One whole element at the front of the view: its header, its contents as a view, and the
// element itself (header included). The view moves past it; false when the element is
// unreadable or runs past the view.
struct DerElement {
    Asn1Header header;
    DerView contents;
    DerView whole;
};
bool derNext(DerView* view, DerElement* element);
// The element at the front without moving the view.
bool derPeek(const DerView& view, DerElement* element);
// derNext that also demands a universal element with the given tag number.
bool derNextUniversal(DerView* view, uint32_t tag, DerElement* element);
