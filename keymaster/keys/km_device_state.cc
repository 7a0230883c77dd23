/*
 * Holds the lock time, the password-only flag and the early-boot flag, which commands 35 and 36
 * set, and checks keys against them. Each check comes in two forms: one scans the key's parameters
 * for its single tag and hands the scan to the other, which decides. The remaining functions give
 * fixed answers, such as refusals for storage keys and an authentication result marked as not
 * checked.
 */
#include "keys/km_device_state.h"

#include "km_errors.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "km_commands.h"
#include "tee/km_authtoken_devlock.h"
#include "tee/tz_clock.h"

namespace {

// The largest value can mark a device that was never locked, because an uptime in milliseconds
// does not reach it.
constexpr uint64_t kNeverLocked = UINT64_MAX;
constexpr uint8_t kAuthResultNotChecked = 2;

uint64_t g_lock_time = kNeverLocked;
uint32_t g_password_only = 1;
uint32_t g_early_boot_ended;

km_asn1_string* auth_result_value() {
    km_asn1_string* s = km_asn1_string_new(KM_V_ENUMERATED);
    if (s && !km_asn1_string_set(s, &kAuthResultNotChecked, 1)) {
        km_asn1_string_free(s);
        return nullptr;
    }
    return s;
}

}  // namespace

// Command 35: the device counts as locked from now on; no command unlocks it.
int32_t swd_device_locked(const KM_INDATA* in, KM_OUTDATA*) {
    // A repeated command replaces both values, so later token checks are handed the newest lock
    // time.
    g_lock_time = tz_get_uptime_ms();
    g_password_only = km_get_ASN1_INTEGER_u32(in->int0);
    return 0;
}

// Command 36.
int32_t swd_early_boot_ended(const KM_INDATA*, KM_OUTDATA*) {
    g_early_boot_ended = 1;
    return 0;
}

// Command 37: hardware-vault credentials are not supported.
int32_t swd_test_hwvault_cred(const KM_INDATA*, KM_OUTDATA*) { return KM_ERROR_UNIMPLEMENTED; }

int km_check_device_locked(const km_stack* key_params, const km_stack* request_params) {
    const uint32_t tag[] = {KM_TAG_UNLOCKED_DEVICE_REQUIRED};
    km_tag_scan key;
    km_scan_tags(key_params, tag, 1, &key);
    return km_check_device_locked(key, 0, request_params);
}

int km_check_device_locked(const km_tag_scan& key, int k, const km_stack* request_params) {
    // A set that cannot be read counts as asking for an unlocked device.
    if (km_scanned_tag(&key, k, nullptr) == 0 || g_lock_time == kNeverLocked) {
        return 0;
    }
    // From here the key needs an unlocked device and a lock command has run, so the request must
    // bring an auth token. A missing or empty one is refused before the verifier is called.
    const km_asn1_string* token = km_get_km_param_value(request_params, KM_TAG_AUTH_TOKEN, 0);
    if (!token || token->length == 0) {
        KM_LOGE("%sFailed: no auth token");
        return KM_ERROR_DEVICE_LOCKED;
    }
    int r = km_verify_authtoken_devlock(token->data, token->length, g_lock_time, g_password_only);
    if (r != 0) KM_LOGE("%sFailed: device locked %d", r);
    return r;
}

int km_check_early_boot(const km_stack* key_params) {
    const uint32_t tag[] = {KM_TAG_EARLY_BOOT_ONLY};
    km_tag_scan key;
    km_scan_tags(key_params, tag, 1, &key);
    return km_check_early_boot(key, 0);
}

int km_check_early_boot(const km_tag_scan& key, int k) {
    if (km_scanned_tag(&key, k, nullptr) >= 1 && g_early_boot_ended) {
        KM_LOGE("%sFailed: Early boot ended, but KM_TAG_EARLY_BOOT_ONLY found");
        return KM_ERROR_EARLY_BOOT_ENDED;
    }
    return 0;
}

int tz_is_caller_not_hal() { return 0; }

AUTH_RESULT* swd_get_authenticate_result() {
    AUTH_RESULT* result = AUTH_RESULT_new();
    if (result) {
        result->caller_auth_result = auth_result_value();
        result->calling_package_auth_result = auth_result_value();
    }
    // Any of the three allocations may have failed; the result is then dropped whole, so a caller
    // gets both values or nothing.
    if (!result || !result->caller_auth_result || !result->calling_package_auth_result) {
        KM_LOGW("%sallocation failure");
        AUTH_RESULT_free(result);
        return nullptr;
    }
    return result;
}

int swd_generate_fbe_key(const KM_INDATA*, KM_OUTDATA*) { return KM_ERROR_STORAGE_KEY_UNSUPPORTED; }
int swd_import_fbe_key(const KM_INDATA*, KM_OUTDATA*) { return KM_ERROR_STORAGE_KEY_UNSUPPORTED; }
int swd_export_fbe_key(const KM_INDATA*, KM_OUTDATA*) { return KM_ERROR_STORAGE_KEY_UNSUPPORTED; }

void km_device_state_reset_for_testing() {
    g_lock_time = kNeverLocked;
    g_password_only = 1;
    g_early_boot_ended = 0;
}
