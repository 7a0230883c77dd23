// securechannel: the id and handle draw shared by the protocol families.
#include "protocols/id_draw.h"

#include <climits>

#include "core/random.h"

int sc_id_draw(int32_t* out) {
    int32_t value = INT32_MIN;
    while (value == INT32_MIN) {
        if (rand_bytes(sizeof value, &value) != 1) return 0;
    }
    *out = value < 0 ? -value : value;
    return 1;
}
