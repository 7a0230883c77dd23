/*
 * Builds a TLV container in a buffer the caller owns, keeping no state outside it. Initialise
 * first, then append entries; the length in the header tells each append where to write and gives
 * the total size at the end.
 */
#include "der/km_tlv.h"

#include <cstring>

#include "log/km_log.h"

namespace {

// Reads bytes 1 and 2, so callers check for a 3-byte header first. Bytes 05 01 give 261.
uint32_t entries_len(const uint8_t* buffer) { return buffer[1] | (static_cast<uint32_t>(buffer[2]) << 8); }

}  // namespace

void kmTlvInit(uint8_t* buffer, size_t capacity) {
    if (!buffer || capacity == 0) return;
    memset(buffer, 0, capacity);
    buffer[0] = KM_TLV_START;
}

int kmTlvAdd(uint8_t* buffer, size_t capacity, uint8_t tag, const uint8_t* value, uint32_t length) {
    if (!buffer || capacity <= 2) {
        KM_LOGE("%skmTlvAdd: TLV len is smaller than min size");
        return -1;
    }
    if (length >= KM_TLV_MAX_TRANSFER) {
        KM_LOGE("%skmTlvAdd: TLV len = %u exceeds max transfer size = %d", length,
                static_cast<int>(KM_TLV_MAX_TRANSFER));
        return -1;
    }
    if (buffer[0] != KM_TLV_START && buffer[0] != KM_TLV_START_ALT) {
        KM_LOGE("%skmTlvAdd: Not valid TLV start tag");
        return -1;
    }
    uint32_t e = entries_len(buffer);
    // Header (3) plus the new entry's tag and length (3) plus its value must fit.
    if (static_cast<uint64_t>(e) + 6 + length > capacity) {
        KM_LOGE("%skmTlvAdd: TLV len is smaller that data requested to add");
        return -1;
    }
    uint8_t* entry = buffer + 3 + e;
    entry[0] = tag;
    entry[1] = static_cast<uint8_t>(length);
    entry[2] = static_cast<uint8_t>(length >> 8);
    // With a zero length, `value` is not read and may be null.
    if (length) memcpy(entry + 3, value, length);
    uint32_t updated = e + 3 + length;
    // With 2000 bytes stored, a 41-byte value gives 2044 and passes; 42 gives 2045 and is refused.
    // The header still holds the old length then, so the copied entry is not counted.
    if (updated >= KM_TLV_MAX_TRANSFER) {
        KM_LOGE("%skmTlvAdd: updated TLV len exceeds max transfer size");
        return -1;
    }
    buffer[1] = static_cast<uint8_t>(updated);
    buffer[2] = static_cast<uint8_t>(updated >> 8);
    return 0;
}

int kmTlvLen(const uint8_t* buffer, size_t capacity) {
    if (!buffer || capacity < 3) return -1;
    // The result includes the header, so an empty container gives 3.
    size_t total = entries_len(buffer) + 3u;
    return total > capacity ? -1 : static_cast<int>(total);
}
