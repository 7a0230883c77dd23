/*
 * Reads DER elements one after another from a bounded view. derNext has the header decoded, then
 * lets derTake hand out header and contents together; derPeek and derNextUniversal run it on a
 * copy of the view, so a peek or a wrong tag leaves the caller's position alone.
 */
#include "crypto/x509/der_view.h"

#include "crypto/x509/asn1_reader.h"

bool derTake(DerView* view, size_t n, const uint8_t** taken) {
    if (view == nullptr || n > view->length) return false;
    if (taken != nullptr) *taken = view->data;
    view->data += n;
    view->length -= n;
    return true;
}

bool derPeek(const DerView& view, DerElement* element) {
    DerView copy = view;
    return derNext(&copy, element);
}

bool derNext(DerView* view, DerElement* element) {
    if (view == nullptr || element == nullptr || view->data == nullptr) return false;
    Asn1Header header;
    // The header reader already keeps the contents within the bytes it is given.
    if (asn1ParseHeader(view->data, view->length, &header) != 0) return false;
    size_t headerLength = static_cast<size_t>(header.contents - view->data);
    const uint8_t* start = nullptr;
    if (!derTake(view, headerLength + header.length, &start)) return false;
    element->header = header;
    element->contents = DerView{header.contents, header.length};
    element->whole = DerView{start, headerLength + header.length};
    return true;
}

bool derNextUniversal(DerView* view, uint32_t tag, DerElement* element) {
    DerView copy = *view;
    // On a wrong tag `element` has already been overwritten although the view stands still, so use
    // it only after true.
    if (!derNext(&copy, element) || !asn1IsUniversal(element->header, tag)) return false;
    *view = copy;
    return true;
}
