// The server key comes from the common library's built-in keys (type 256, provisioning build).
#include "prov/csr/server_key.h"

#include "common/log/log.h"
#include "common/rk_errors.h"

// Placeholder until the built-in keys land: no server key is carried yet.
int provLoadServerKey(KEY** key) {
    if (key == nullptr) return RK_ERR_INVALID_ARGUMENT;
    LOG_E("Unknown key type: 0x%x", 256u);
    return RK_ERR_INVALID_ARGUMENT;
}
