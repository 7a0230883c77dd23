/*
 * Thin adapters over the TEE Internal Core API; seconds are widened to 64 bits before the
 * multiplication.
 */
#include "tee/tz_clock.h"

#include <tee_internal_api.h>

uint64_t tz_get_uptime_ms() {
    TEE_Time t;
    TEE_GetSystemTime(&t);
    return static_cast<uint64_t>(t.seconds) * 1000u + t.millis;
}

int tz_generate_random(void* out, size_t len) {
    if (!out || len > UINT32_MAX) return -1;
    TEE_GenerateRandom(out, static_cast<uint32_t>(len));
    return 0;
}
