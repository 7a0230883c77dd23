// Time and randomness from the TEE.
#pragma once

#include <cstddef>
#include <cstdint>

// Uptime in milliseconds: the TEE system time's seconds times 1000 plus its milliseconds.
uint64_t tz_get_uptime_ms();
// Fills `out` with random bytes; 0, or -1 when the generator fails.
int tz_generate_random(void* out, size_t len);
