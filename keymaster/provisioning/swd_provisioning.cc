// Factory and remote provisioning commands. Strongbox keys are not supported here; the other
// commands answer "unimplemented" until the provisioning modules that serve them are built in.
#include "km_errors.h"
#include "log/km_log.h"
#include "shell/swd_handlers.h"

namespace {

int32_t swd_provisioning_unavailable(const char* name, int32_t error) {
    KM_LOGE("%s%s is not available", name);
    return error;
}

}  // namespace

int32_t swd_install_stak(const KM_INDATA*, KM_OUTDATA*) {
    KM_LOGE("%sDoesn't support strongbox!");
    return KM_ERROR_UNIMPLEMENTED;
}

#define SWD_PROVISIONING_PENDING(name)                                              \
    int32_t name(const KM_INDATA*, KM_OUTDATA*) {                                   \
        return swd_provisioning_unavailable(__func__, KM_ERROR_UNIMPLEMENTED);      \
    }
SWD_PROVISIONING_PENDING(swd_generate_vak)
SWD_PROVISIONING_PENDING(swd_install_tak)
#undef SWD_PROVISIONING_PENDING
