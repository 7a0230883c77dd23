// securechannel: handing data to another trusted application as a secure object that only the
// named target can open. The allow-list is the callers' check; this layer only wraps.
#pragma once

#include <cstdint>

// Wraps data for the application named by the UUID text. The text buffer must hold
// text_len + 1 bytes: a terminator is stored at text[text_len]. *out_len holds the capacity on
// entry and the object's length on success.
// 1; 0 a missing argument, data length 0, text length 0 or 64 and more; -19 a text that is not
// a UUID of 36 characters; -241 the platform refused.
int so_wrap_for_ta(const uint8_t* data, uint32_t data_len, char* text, uint32_t text_len, uint8_t* out,
                   uint32_t* out_len);
