#include "keys/km_key_levels.h"

#include "km_errors.h"
#include "keys/swd_configure.h"
#include "log/km_log.h"
#include "params/km_params.h"

namespace {

// Logs every key level above the current one; true when there is any. A greater OS version
// alone does not count during upgrade while the current OS version is 0.
bool log_newer_levels(const uint32_t key[4], const km_ver_lev_t* v, bool upgrade) {
    bool newer = false;
    const uint32_t current[4] = {v->os_version, v->os_patchlevel, v->vendor_patchlevel, v->boot_patchlevel};
    // Logged in the order os_patchlevel, os_version, vendor, boot.
    static const int kOrder[4] = {1, 0, 2, 3};
    for (int i : kOrder) {
        if (key[i] <= current[i]) continue;
        if (i == 0 && upgrade && v->os_version == 0) continue;
        newer = true;
        switch (i) {
            case 1:
                KM_LOGE("%skey_os_patchlevel(%u) > vl->os_patchlevel(%u)", key[i], current[i]);
                break;
            case 0:
                KM_LOGE("%skey_os_version(%u) > vl->os_version(%u)", key[i], current[i]);
                break;
            case 2:
                KM_LOGE("%skey_vendor_patchlevel(%u) > vl->vendor_patchlevel(%u)", key[i], current[i]);
                break;
            default:
                KM_LOGE("%skey_boot_patchlevel(%u) > vl->boot_patchlevel(%u)", key[i], current[i]);
                break;
        }
    }
    return newer;
}

constexpr uint32_t kKeyLevelTags[4] = {KM_TAG_OS_VERSION, KM_TAG_OS_PATCHLEVEL, KM_TAG_VENDOR_PATCHLEVEL,
                                       KM_TAG_BOOT_PATCHLEVEL};

// The version check, with the key's levels read from `key_params` or, when `known` is given, read
// before. Every entry point shares this one body under the check's name, so that each log line
// reads the same whichever way the levels came.
int km_check_key_os_version_patchlevels(const km_stack* key_params, const km_key_levels* known,
                                        const km_stack* deser_params) {
    km_key_levels levels = known ? *known : km_key_levels{};
    uint32_t upgrade = 0;
    if ((!known && (km_get_tag(key_params, KM_TAG_OS_VERSION, 0, &levels.level[0]) != 1 ||
                    km_get_tag(key_params, KM_TAG_OS_PATCHLEVEL, 0, &levels.level[1]) != 1)) ||
        km_get_tag(deser_params, KM_TAG_EKEY_BLOB_DO_UPGRADE, 0, &upgrade) < 0) {
        KM_LOGE("%sCannot get OS_PATCHLEVEL/OS_VERSION/DO_UPGRADE tag");
        return KM_ERROR_INVALID_KEY_BLOB;
    }
    if (!known) {
        // Both levels are always read: one pass over the key's parameters serves them.
        km_tag_read reads[] = {{KM_TAG_VENDOR_PATCHLEVEL, &levels.level[2], 0},
                               {KM_TAG_BOOT_PATCHLEVEL, &levels.level[3], 0}};
        km_get_tags(key_params, reads, 2);
        levels.vendor = reads[0].result;
        levels.boot = reads[1].result;
    }
    if (levels.vendor < 0 || levels.boot < 0 || (upgrade == 0 && (levels.vendor == 0 || levels.boot == 0))) {
        KM_LOGE("%sCannot get VENDOR_PATCHLEVEL/BOOT_PATCHLEVEL tag");
        return KM_ERROR_KEY_REQUIRES_UPGRADE;
    }
    const uint32_t* key = levels.level;
    const km_ver_lev_t* v = swd_get_ver_lev();
    bool older = key[1] < v->os_patchlevel || key[0] < v->os_version || key[2] < v->vendor_patchlevel ||
                 key[3] < v->boot_patchlevel;
    if (upgrade == 0) {
        if (older) return KM_ERROR_KEY_REQUIRES_UPGRADE;
        return log_newer_levels(key, v, false) ? KM_ERROR_INVALID_KEY_BLOB : 0;
    }
    if (log_newer_levels(key, v, true)) return KM_ERROR_INVALID_ARGUMENT;
    return older ? 0 : KM_ERROR_KEY_REQUIRES_UPGRADE;
}

}  // namespace

int km_check_key_os_version_patchlevels(const km_stack* key_params, const km_stack* deser_params) {
    return km_check_key_os_version_patchlevels(key_params, nullptr, deser_params);
}

int km_check_key_os_version_patchlevels(const km_key_levels* levels, const km_stack* deser_params) {
    return km_check_key_os_version_patchlevels(nullptr, levels, deser_params);
}

bool km_read_key_levels(const km_stack* key_params, km_key_levels* out) {
    *out = {};
    km_tag_read reads[4];
    for (int i = 0; i < 4; i++) reads[i] = {kKeyLevelTags[i], &out->level[i], 0};
    // A key that passed the check reads without a log line: each of its reads found the tag at
    // most once, the OS levels exactly once.
    if (km_get_tags(key_params, reads, 4) != 0 || reads[0].result != 1 || reads[1].result != 1 ||
        reads[2].result < 0 || reads[3].result < 0) {
        return false;
    }
    out->vendor = reads[2].result;
    out->boot = reads[3].result;
    return true;
}
