#include "common/tlv/tlv.h"

#include "common/log/log.h"
#include "common/rk_errors.h"

#include <cstring>

namespace {

// Every reader needs at least the header and one entry header before it looks at an entry.
constexpr size_t kMinGetCapacity = 5;
// The entry length is a u16: no container holds more than this after its header.
constexpr size_t kMaxEntryLength = 0xFFFF;

size_t read_u16(const uint8_t* bytes) { return static_cast<size_t>(bytes[0]) | static_cast<size_t>(bytes[1]) << 8; }

void write_u16(uint8_t* bytes, size_t value) {
    bytes[0] = static_cast<uint8_t>(value & 0xFF);
    bytes[1] = static_cast<uint8_t>(value >> 8 & 0xFF);
}

}  // namespace

int tlvInit(uint8_t* buffer, size_t capacity) {
    if (buffer == nullptr || capacity < TLV_HEADER_SIZE) {
        LOG_E("Allocated TLV buffer too small.");
        return RK_ERR_TLV_INVALID;
    }
    std::memset(buffer, 0, capacity);
    buffer[0] = TLV_START_BYTE;
    return RK_OK;
}

int tlvAdd(uint8_t* buffer, size_t capacity, uint8_t tag, const uint8_t* data, uint16_t length) {
    if (buffer == nullptr || capacity <= 2) {
        LOG_E("TLV buffer is invalid.(%zu).", capacity);
        return RK_ERR_TLV_INVALID;
    }
    if (data == nullptr || length == 0) {
        LOG_I("tlvAdd: Skip zero size or bad pointer to data block for TLV buffer.");
        return RK_OK;
    }
    if (buffer[0] != TLV_START_BYTE) {
        LOG_E("TLV start byte is wrong.");
        return RK_ERR_TLV_INVALID;
    }
    size_t used = read_u16(buffer + 1);
    size_t grown = used + length + TLV_ENTRY_HEADER_SIZE;
    // The new entry length must also fit its u16 word, or the container would wrap to a short
    // one in a buffer larger than 64 KiB.
    if (capacity < used + length + 6 || grown > kMaxEntryLength) {
        LOG_E("tlvAdd: TLV len is smaller that data requested to add.");
        return RK_ERR_TLV_OVERFLOW;
    }
    uint8_t* entry = buffer + TLV_HEADER_SIZE + used;
    entry[0] = tag;
    write_u16(entry + 1, length);
    std::memcpy(entry + TLV_ENTRY_HEADER_SIZE, data, length);
    write_u16(buffer + 1, grown);
    return RK_OK;
}

int tlvGetSize(const uint8_t* buffer, size_t capacity) {
    if (buffer == nullptr || capacity <= 2) {
        LOG_E("TLV buffer is invalid.(%zu).", capacity);
        return RK_ERR_TLV_INVALID;
    }
    if (buffer[0] != TLV_START_BYTE) {
        LOG_E("TLV start byte is wrong.");
        return RK_ERR_TLV_INVALID;
    }
    // Sizes and capacities are compared as the u16 values the format carries.
    uint16_t size = static_cast<uint16_t>(read_u16(buffer + 1) + TLV_HEADER_SIZE);
    if (static_cast<uint16_t>(capacity) < size) return RK_ERR_TLV_OVERFLOW;
    return size;
}

int tlvGet(const uint8_t* buffer, size_t capacity, uint8_t tag, uint16_t* length, const uint8_t** value) {
    if (buffer == nullptr || capacity <= kMinGetCapacity) {
        LOG_E("TLV buffer is invalid.(%zu).", capacity);
        return RK_ERR_TLV_INVALID;
    }
    if (length == nullptr || value == nullptr) {
        LOG_E("Buffer to save is not valid.");
        return RK_ERR_TLV_INVALID;
    }
    if (buffer[0] != TLV_START_BYTE) return RK_ERR_TLV_INVALID;
    size_t used = read_u16(buffer + 1);
    size_t total = used + TLV_HEADER_SIZE;
    if (capacity < total) {
        LOG_E("tlvGet Invalid tlv buffer : %d %zu.", static_cast<int>(total), capacity);
        return RK_ERR_TLV_INVALID;
    }
    // An entry header is read at o only while o <= used, so o + 2 stays below total (or below
    // the 6-byte minimum capacity for the first entry of an empty container).
    size_t offset = TLV_HEADER_SIZE;
    do {
        size_t n = read_u16(buffer + offset + 1);
        if (buffer[offset] == tag) {
            size_t end = offset + TLV_ENTRY_HEADER_SIZE + n;
            if (end > total) {
                LOG_E("TLV has length  %d is bigger then %d total length", static_cast<int>(end),
                      static_cast<int>(total));
                return RK_ERR_TLV_OVERFLOW;
            }
            *length = static_cast<uint16_t>(n);
            *value = n != 0 ? buffer + offset + TLV_ENTRY_HEADER_SIZE : nullptr;
            return RK_OK;
        }
        offset += n + TLV_ENTRY_HEADER_SIZE;
    } while (offset <= used);
    *length = 0;
    *value = nullptr;
    LOG_E("TLV with tag %d is not present", static_cast<int>(tag));
    return RK_ERR_TLV_INVALID;
}
