// The pre-shared key of the HMAC-sharing negotiation, from the build: every participant derives
// the shared key from it, so it is a value agreed with the other participants of the device,
// never a default anyone can look up (the build refuses an all-zero one).

#include <cstdlib>

#include "keys/km_shared_hmac.h"

#ifndef KM_HMAC_SHARING_PSK
#error "KM_HMAC_SHARING_PSK (64 hex digits) is set by the build"
#endif

int km_hmac_sharing_psk(uint8_t out[KM_SHARED_KEY_SIZE]) {
    static const char kHex[] = KM_HMAC_SHARING_PSK;
    if (sizeof(kHex) - 1 != 2 * KM_SHARED_KEY_SIZE) return -1;
    for (size_t i = 0; i < KM_SHARED_KEY_SIZE; i++) {
        char pair[3] = {kHex[2 * i], kHex[2 * i + 1], 0};
        char* end = nullptr;
        out[i] = static_cast<uint8_t>(strtoul(pair, &end, 16));
        if (end != pair + 2) return -1;
    }
    return 0;
}
