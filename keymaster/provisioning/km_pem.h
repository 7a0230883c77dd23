// The body of a PEM text, decoded in place: the keybox hands keys and certificates over as PEM,
// and the keymaster keeps only their DER bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes the Base64 body between the first "-----\r\n" (or, only when there is none, the first
// "-----\n") and the first "\n-----END" of the writable `text`, after deleting the body's line
// ends. The DER bytes then stand at the start of `text`: returns `text` with their count in
// `out_len`, or none when the markers are missing or out of order, the body is not padded
// standard Base64, or it decodes to nothing. `text` is changed even when decoding fails.
uint8_t* base64_decode(uint8_t* text, size_t length, size_t* out_len);
