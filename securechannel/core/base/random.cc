// securechannel: random bytes from the TEE.
#include "core/base/random.h"

#include <tee_internal_api.h>

#include "core/base/log.h"

int rand_bytes(uint32_t length, void* buffer) {
    if (buffer == nullptr || length == 0) {
        TVK_ERROR(0);
        return 0;
    }
    TEE_GenerateRandom(buffer, length);
    return 1;
}
