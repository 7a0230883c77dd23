// securechannel: the allow-list of target applications, fixed at build time.
#include "core/store/allowlist.h"

#include <cstring>

#include "core/base/uuid_text.h"

// The payment-service entries come from the build (TOLVENMARK_PAYMENT_TA_UUIDS): nine UUID
// texts of the form 00000000-0000-0000-0000-NNNNNNNNNNNN, each in the case it is stored in.
#include "payment_allowlist.inc"

const char* const uuid_allowlist[UUID_ALLOWLIST_SIZE] = {
    "ffffffff-0000-0000-0000-00000000000f",
    "ffffffff-0000-0000-0000-000000000021",
    "ffffffff-0000-0000-0000-00000000001c",
    "ffffffff-0000-0000-0000-000000000026",
    "ffffffff-0000-0000-0000-000000000031",
    TVK_PAYMENT_TA_UUIDS  // nine entries, each with its comma
    // This application itself, which the wrap self-test wraps for.
    "ffffffff-0000-0000-0000-000000000030",
};

int uuid_allowlist_contains(const char* text, uint32_t length) {
    if (text == nullptr) return 0;
    for (const char* entry : uuid_allowlist) {
        if (std::strlen(entry) == length && std::memcmp(entry, text, length) == 0) return 1;
    }
    return 0;
}
