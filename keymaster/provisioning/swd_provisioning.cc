// Command 30 would install the StrongBox variant of the factory keybox; this device has no
// StrongBox, so it is refused without reading the request or touching the response.
#include "km_errors.h"
#include "log/km_log.h"
#include "km_commands.h"

int32_t swd_install_stak(const KM_INDATA*, KM_OUTDATA*) {
    KM_LOGE("%sDoesn't support strongbox!");
    return KM_ERROR_UNIMPLEMENTED;
}
