// The text encoder: builds a packed payload from comma-separated text instead of a decoded
// structure, by the same catalogue and the same engine. Each scalar takes the next token
// (unsigned fields as "%u", signed as "%d", floats as "%f", doubles as "%lf"); a string field
// takes one token; a counted loop takes its count from its count field's token and then
// that many elements' tokens; unused elements take none. Empty tokens are skipped, so an
// empty string cannot be given. A missing or unconvertible token fails with 0x4001.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

// The text is read only; `payload_out` must hold the message's packed form.
int ASCII_CODEC_OSP_Encode(unsigned direction, uint32_t combined_id, const char* text, uint32_t text_length,
                           uint8_t* payload_out, uint32_t* payload_length_out);

}  // extern "C"
