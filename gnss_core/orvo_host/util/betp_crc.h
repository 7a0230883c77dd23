// The two checksums of the BETP framing, also used elsewhere in the library: CRC-32 with the
// ISO-HDLC parameters (reflected polynomial 0xEDB88320, initial value all ones, final
// complement; the same as zlib's) and the CRC-8 with the DVB-S2 parameters (polynomial 0xD5,
// not reflected, initial value 0, no final XOR) that guards a frame's length field.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define BETP_CRC32_INIT 0xFFFFFFFFu

extern "C" {

extern const uint32_t crc32_8bit_table[256];
extern const uint8_t crc8_8bit_table[256];

// One table step per byte; absent data returns crc unchanged. Start with BETP_CRC32_INIT.
uint32_t crc32_update(uint32_t crc, const void* data, size_t length);
uint32_t crc32_finalize(uint32_t crc);  // the complement
uint32_t crc32_8bit_table_update(uint32_t crc, const void* data, size_t length);
uint32_t crc32_8bit_table_finalize(uint32_t crc);

uint8_t crc8(uint8_t state, uint8_t byte);

}  // extern "C"
