#include "km_request_copy.h"

#include <cstdlib>
#include <cstring>

#include "km_sanitizer.h"
#include "km_wipe.h"

namespace {

// Kept for the instance and grown on demand, so that a request carrying kilobytes does not
// allocate and free as much again each time.
struct request_copy {
    uint8_t* bytes;
    size_t capacity;
    size_t used;  // the bytes of the current request, to be wiped at its end
};
request_copy g_copy;

}  // namespace

uint8_t* km_request_copy_take(const uint8_t* record, size_t len) {
    km_request_copy_release();
    size_t room = len ? len : 1;
    if (room > g_copy.capacity || !g_copy.bytes) {
        auto* grown = static_cast<uint8_t*>(malloc(room));
        if (!grown) return nullptr;
        KM_UNPOISON(g_copy.bytes, g_copy.capacity);
        free(g_copy.bytes);  // wiped at the end of its last request
        g_copy = {grown, room, 0};
    }
    KM_UNPOISON(g_copy.bytes, len);
    if (len) memcpy(g_copy.bytes, record, len);
    g_copy.used = len;
    return g_copy.bytes;
}

void km_request_copy_release() {
    if (!g_copy.bytes) return;
    // Released twice per request (at its end and before the next copy): the second time
    // finds nothing to wipe.
    if (g_copy.used) km_wipe(g_copy.bytes, g_copy.used);
    g_copy.used = 0;
    KM_POISON(g_copy.bytes, g_copy.capacity);
}
