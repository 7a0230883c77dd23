// Marshalling of the base operations' values.

#include "base_marshal.h"

namespace android::hardware::details {

// Moves string lists, hash lists and single strings through a parcel as linked buffers. A vector
// goes out as its own image, then its elements as a child that fills the pointer at offset 0, and
// each string adds its text as a further child. Readers follow the same order, because every
// buffer is matched by position. What they return points into the parcel and lives only as long as
// its data.
status_t writeStringVec(const hidl_vec<hidl_string>& v, Parcel* p) {
    size_t h, child;
    status_t err = p->writeBuffer(&v, sizeof(v), &h);
    if (err == OK) err = p->writeEmbeddedBuffer(v.data(), v.size() * sizeof(hidl_string), &child, h, 0);
    // Each text is attached to the element buffer, not to the vector: string 2 has its image at 2
    // * sizeof(hidl_string) there.
    for (size_t i = 0; err == OK && i < v.size(); ++i)
        err = writeEmbeddedToParcel(v[i], p, child, i * sizeof(hidl_string));
    return err;
}

status_t readStringVec(const Parcel& p, const hidl_vec<hidl_string>** v) {
    size_t h, child;
    const void* image;
    const void* data;
    status_t err = p.readBuffer(sizeof(hidl_vec<hidl_string>), &h, &image);
    if (err != OK) return err;
    const auto* vec = static_cast<const hidl_vec<hidl_string>*>(image);
    // The expected length comes from the received vector's own count and must equal the size of
    // the child. The nullable form is used because an empty vector has no element data. Once this
    // succeeds, the vector's pointer refers to the received elements, which the loop then reads.
    err = p.readNullableEmbeddedBuffer(vec->size() * sizeof(hidl_string), &child, h, 0, &data);
    for (size_t i = 0; err == OK && i < vec->size(); ++i)
        err = readEmbeddedFromParcel((*vec)[i], p, child, i * sizeof(hidl_string));
    // The caller's pointer is set only after every string was read, so a failure leaves it
    // untouched.
    if (err == OK) *v = vec;
    return err;
}

status_t writeHashChain(const hidl_vec<hidl_array<uint8_t, 32>>& v, Parcel* p) {
    size_t h, child;
    status_t err = p->writeBuffer(&v, sizeof(v), &h);
    // Hashes hold no pointers, so one child carries them all: two entries make 64 bytes.
    if (err == OK) err = p->writeEmbeddedBuffer(v.data(), v.size() * 32, &child, h, 0);
    return err;
}

status_t readHashChain(const Parcel& p, const hidl_vec<hidl_array<uint8_t, 32>>** v) {
    size_t h, child;
    const void* image;
    const void* data;
    status_t err = p.readBuffer(sizeof(hidl_vec<hidl_array<uint8_t, 32>>), &h, &image);
    if (err != OK) return err;
    const auto* vec = static_cast<const hidl_vec<hidl_array<uint8_t, 32>>*>(image);
    // A vector claiming 3 hashes needs a child of exactly 96 bytes; any other size is an error.
    err = p.readNullableEmbeddedBuffer(vec->size() * 32, &child, h, 0, &data);
    if (err == OK) *v = vec;
    return err;
}

status_t writeTopString(const hidl_string& s, Parcel* p) {
    size_t h;
    status_t err = p->writeBuffer(&s, sizeof(s), &h);
    // The string's image is the top-level buffer, and its text is attached to it at offset 0.
    return err == OK ? writeEmbeddedToParcel(s, p, h, 0) : err;
}

status_t readTopString(const Parcel& p, const hidl_string** s) {
    size_t h;
    const void* image;
    status_t err = p.readBuffer(sizeof(hidl_string), &h, &image);
    if (err != OK) return err;
    // Until this call succeeds, the image still holds the sender's pointer, so the string is
    // handed out only afterwards.
    err = readEmbeddedFromParcel(*static_cast<const hidl_string*>(image), p, h, 0);
    if (err == OK) *s = static_cast<const hidl_string*>(image);
    return err;
}

}  // namespace android::hardware::details
