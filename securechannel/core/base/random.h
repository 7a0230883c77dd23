// securechannel: the application's one source of random bytes.
#pragma once

#include <cstdint>

// 1 with `length` bytes from the TEE's generator in `buffer`; 0 (logged) for a null buffer or a
// length of 0. The length comes first.
int rand_bytes(uint32_t length, void* buffer);
