// The TLV container of the device-root-key applications: every request payload, several answers
// and several sealed records. Byte 0 is 0xFE, bytes 1-2 the little-endian length of the entries
// after the 3-byte header; each entry is a one-byte tag, a little-endian u16 length and the
// value. The container lives in a caller's buffer of known capacity, and every function here
// stays inside that capacity whatever the bytes say: requests come from the normal world.
#pragma once

#include <cstddef>
#include <cstdint>

#define TLV_START_BYTE 0xFEu
#define TLV_HEADER_SIZE 3u
#define TLV_ENTRY_HEADER_SIZE 3u

// Zeroes the whole capacity and writes an empty container; -10002 below 3 bytes.
int tlvInit(uint8_t* buffer, size_t capacity);
// Appends one entry after the last; a missing or empty value adds nothing and succeeds.
int tlvAdd(uint8_t* buffer, size_t capacity, uint8_t tag, const uint8_t* data, uint16_t length);
// The container's size (entry length + 3), in 16-bit arithmetic; or a negative code.
int tlvGetSize(const uint8_t* buffer, size_t capacity);
// The first entry with the tag: its length and a pointer to its value inside the buffer (no
// pointer for an empty value); -10002 when absent, -10003 when it runs past the container.
int tlvGet(const uint8_t* buffer, size_t capacity, uint8_t tag, uint16_t* length, const uint8_t** value);
