// Device-lock and early-boot state, the commands that set them (35, 36), the checks that enforce
// them, and the platform inputs with a fixed answer: caller authentication, hardware-vault
// credentials (37) and storage keys.
#pragma once

#include <cstdint>

#include "params/km_params.h"
#include "der/km_attest_records.h"
#include "der/km_records.h"

// 0, -72, or the auth-token check's result, for a key that needs an unlocked device.
int km_check_device_locked(const km_stack* key_params, const km_stack* request_params);
// 0, or -73 for an early-boot-only key once early boot has ended.
int km_check_early_boot(const km_stack* key_params);
// The same checks, with the key's lookup settled from `key`, a scan of the key's parameters that
// holds the check's tag (KM_TAG_UNLOCKED_DEVICE_REQUIRED, KM_TAG_EARLY_BOOT_ONLY) at index k: a
// caller that scans the key's parameters for its own checks saves a pass over them.
int km_check_device_locked(const km_tag_scan& key, int k, const km_stack* request_params);
int km_check_early_boot(const km_tag_scan& key, int k);
// The calling client is taken to be the keymaster HAL.
int tz_is_caller_not_hal();
// A new caller-authentication result, or none.
AUTH_RESULT* swd_get_authenticate_result();

// Storage keys are not supported: each answers -77.
int swd_generate_fbe_key(const KM_INDATA* in, KM_OUTDATA* out);
int swd_import_fbe_key(const KM_INDATA* in, KM_OUTDATA* out);
int swd_export_fbe_key(const KM_INDATA* in, KM_OUTDATA* out);

// Tests only: a new application instance (never locked, early boot not ended).
void km_device_state_reset_for_testing();
