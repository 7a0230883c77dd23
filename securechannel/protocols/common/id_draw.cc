// securechannel: the id and handle draw shared by the protocol families.
#include "protocols/common/id_draw.h"

#include <climits>

#include "core/base/random.h"

// Draws random non-negative ids, and builds on that a bounded search for one the caller's test
// reports free.
int sc_id_draw(int32_t* out) {
    // Starting at the rejected value forces at least one draw.
    int32_t value = INT32_MIN;
    while (value == INT32_MIN) {
        if (rand_bytes(sizeof value, &value) != 1) return 0;
    }
    *out = value < 0 ? -value : value;
    return 1;
}

int sc_id_draw_free(int32_t* out, int (*taken)(int32_t id, const void* user), const void* user) {
    constexpr uint32_t kAttempts = 64;
    for (uint32_t attempt = 0; attempt < kAttempts; ++attempt) {
        int32_t value = 0;
        if (sc_id_draw(&value) != 1) return 0;
        // Zero is mapped before the test, so 1 is also checked for being taken.
        if (value == 0) value = 1;
        if (taken(value, user) == 0) {
            *out = value;
            return 1;
        }
    }
    return 0;
}
