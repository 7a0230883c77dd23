// Reading the stream of a parcel, in which every value takes a multiple of 4 bytes: the reads
// both interface runtimes' parcels are built on, beside the unpadded cursor of the byte form
// between processes (cursor.h). The position belongs to the parcel; these only move it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include <utils/Errors.h>

namespace platform::ipc {

// What `n` bytes take in a parcel's stream; less than `n` only when rounding up overflows.
constexpr size_t pad4(size_t n) { return (n + 3) & ~size_t{3}; }

// The next `n` bytes of `data` at `*pos`, which then moves past them and their padding. Null,
// and nothing consumed, when fewer remain (a position past the end included).
inline const uint8_t* takePadded(const std::vector<uint8_t>& data, size_t* pos, size_t n) {
    const size_t size = data.size();
    const size_t padded = pad4(n);
    if (*pos > size || padded < n || padded > size - *pos) return nullptr;
    const uint8_t* p = data.data() + *pos;
    *pos += padded;
    return p;
}

// A scalar as it lies in the stream; NOT_ENOUGH_DATA, and nothing consumed, when too short.
template <typename T>
android::status_t readPadded(const std::vector<uint8_t>& data, size_t* pos, T* v) {
    static_assert(std::is_trivially_copyable_v<T>);
    const uint8_t* p = takePadded(data, pos, sizeof(T));
    if (!p) return android::NOT_ENOUGH_DATA;
    std::memcpy(v, p, sizeof(T));
    return android::OK;
}

// A bool, byte or character, which travel widened to an int32 (a bool as not zero).
template <typename T>
android::status_t readWidened(const std::vector<uint8_t>& data, size_t* pos, T* v) {
    int32_t raw;
    android::status_t err = readPadded(data, pos, &raw);
    if (err == android::OK) *v = static_cast<T>(raw);
    return err;
}

}  // namespace platform::ipc
