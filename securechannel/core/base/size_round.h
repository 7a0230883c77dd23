// securechannel: the size rule of the application's own allocations: the top bit is dropped
// and the size rounded up to a multiple of 8.
#pragma once

#include <cstdint>

constexpr uint32_t size_round8(uint32_t size) { return ((size & 0x7FFFFFFFu) + 7u) & ~7u; }
