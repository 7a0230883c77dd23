// securechannel: UUID texts of target applications ("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx").
#pragma once

#include <tee_internal_api.h>

#include <cstdint>

constexpr uint32_t UUID_TEXT_LEN = 36;

// 0 and the UUID; -1 for anything but 36 characters of hexadecimal digits with '-' at 8, 13,
// 18 and 23. The text is read up to its terminator, at most 37 bytes.
int uuid_parse(const char* text, TEE_UUID* uuid);

// A strict strtoul: 1 with the value (and the end, when asked); -21 invalid argument with value
// 0, -501 other invalid argument, -25 out of range, 0x80000001 any other error, -1 (error
// record -504) when no digit was read, -500 for a null output. Values above 32 bits are out of
// range, as they are where unsigned long has 32 bits.
int parse_hex_u32(const char* text, char** end, int base, uint32_t* out);
