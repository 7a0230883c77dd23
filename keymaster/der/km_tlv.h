// Writer of the TLV byte container: start byte, 16-bit little-endian length of the entries,
// then entries of a tag byte, a 16-bit little-endian length and the value.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t KM_TLV_START = 0xFE;
constexpr uint8_t KM_TLV_START_ALT = 0xFD;
// The entries' total length always stays below this.
constexpr uint32_t KM_TLV_MAX_TRANSFER = 2045;

void kmTlvInit(uint8_t* buffer, size_t capacity);
int kmTlvAdd(uint8_t* buffer, size_t capacity, uint8_t tag, const uint8_t* value, uint32_t length);
int kmTlvLen(const uint8_t* buffer, size_t capacity);
