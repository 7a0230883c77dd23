// The command handlers of the command table. Each takes the decoded request and the response
// under construction and returns 0 or a negative keymaster error.
#pragma once

#include <cstdint>

#include "der/km_records.h"

using swd_handler = int32_t (*)(const KM_INDATA* in, KM_OUTDATA* out);

// Key store, operations and attestation: the commands served by their own modules.
#define SWD_KEYSTORE_SERVED(X) \
    X(swd_add_rng_entropy)     \
    X(swd_get_key_characteristics) \
    X(swd_configure)           \
    X(swd_key_upgrade)         \
    X(swd_device_locked)       \
    X(swd_early_boot_ended)    \
    X(swd_test_hwvault_cred)   \
    X(swd_key_attest)          \
    X(swd_begin)               \
    X(swd_update)              \
    X(swd_finish)              \
    X(swd_abort)               \
    X(swd_securekey_operation) \
    X(swd_generate_key)        \
    X(swd_import_key)          \
    X(swd_export_key)          \
    X(swd_import_wrapped_key)  \
    X(swd_get_shared_secret_parameter) \
    X(swd_compute_shared_hmac) \
    X(swd_generate_timestamp_token)

#define SWD_KEYSTORE_HANDLERS(X) SWD_KEYSTORE_SERVED(X)

// Factory and remote provisioning.
#define SWD_PROVISIONING_HANDLERS(X) \
    X(swd_generate_vak)              \
    X(swd_install_tak)               \
    X(swd_install_stak)              \
    X(swd_generate_csr)              \
    X(swd_generate_rkp_key)          \
    X(swd_generate_rkp_csr)          \
    X(swd_install_device_ids)        \
    X(swd_get_root_of_trust)         \
    X(swd_generate_rkp_csr_v2)

#define SWD_DECLARE_HANDLER(name) int32_t name(const KM_INDATA* in, KM_OUTDATA* out);
SWD_KEYSTORE_HANDLERS(SWD_DECLARE_HANDLER)
SWD_PROVISIONING_HANDLERS(SWD_DECLARE_HANDLER)
#undef SWD_DECLARE_HANDLER
