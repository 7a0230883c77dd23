// Key-store commands whose handlers are not part of this build yet: each answers
// "unimplemented" until its own module replaces it here.
#include "km_log.h"
#include "swd_handlers.h"

namespace {

constexpr int32_t KM_ERROR_UNIMPLEMENTED = -100;

}  // namespace

#define SWD_PENDING_HANDLER(name)                               \
    int32_t name(const KM_INDATA*, KM_OUTDATA*) {               \
        KM_LOGE("%s%s is not available", #name);                \
        return KM_ERROR_UNIMPLEMENTED;                          \
    }
SWD_KEYSTORE_HANDLERS(SWD_PENDING_HANDLER)
#undef SWD_PENDING_HANDLER
