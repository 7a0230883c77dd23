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
// Handlers that have their own module (configure, characteristics, upgrade, entropy, device
// lock, early boot, hardware-vault credentials) are left out of this list.
#define SWD_PENDING_HANDLERS(X) \
    X(swd_generate_key)         \
    X(swd_import_key)           \
    X(swd_export_key)           \
    X(swd_begin)                \
    X(swd_update)               \
    X(swd_finish)               \
    X(swd_abort)                \
    X(swd_import_wrapped_key)   \
    X(swd_get_shared_secret_parameter) \
    X(swd_compute_shared_hmac)  \
    X(swd_generate_timestamp_token) \
    X(swd_securekey_operation)
SWD_PENDING_HANDLERS(SWD_PENDING_HANDLER)
#undef SWD_PENDING_HANDLERS
#undef SWD_PENDING_HANDLER
