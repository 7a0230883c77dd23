// securechannel: handing decrypted data to a target application: the plaintext never leaves the
// application, only a secure object that the target alone opens.
#pragma once

#include <cstdint>

// The plaintext fills the first `plain` bytes of out, whose capacity is `capacity` (at most the
// 8,192-byte field, and plain < capacity - plain). Wraps it for the target (text of target_len
// bytes, terminated in place) into the room behind it, moves the object to the start and wipes
// the rest of the capacity. 1 with *out_len the object's length; else the wrap's code (logged as
// -241) with the whole capacity wiped.
int32_t dop_wrap_in_place(uint8_t* out, uint32_t plain, uint32_t capacity, char* target, uint32_t target_len,
                          uint32_t* out_len);
