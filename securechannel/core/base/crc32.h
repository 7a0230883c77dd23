// securechannel: CRC-32 (reflected, polynomial 0xEDB88320), with which identities are logged
// without showing them.
#pragma once

#include <cstdint>

// Continues the CRC from `start`; a start of 0 gives the CRC-32 of the data.
uint32_t crc32_update(uint32_t start, const uint8_t* data, uint32_t length);
