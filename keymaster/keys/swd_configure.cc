/*
 * Takes the normal world's version values, repairs those that are missing or malformed from the
 * device's root-of-trust item, and marks the application configured once a root of trust has been
 * built. swd_configure drives the order: integrity status, boot record, version record, then the
 * encoded root of trust. Each call refreshes the first three, while the last is built only until
 * one call succeeds. The resulting version record is a single global that other code reads through
 * swd_get_ver_lev.
 */
#include "keys/swd_configure.h"

#include <cstring>

#include "km_errors.h"
#include "keys/km_root_of_trust.h"
#include "keys/km_integrity.h"
#include "params/km_params.h"
#include "keys/km_configured.h"
#include "log/km_log.h"
#include "km_commands.h"
#include "tee/tavo_client.h"

namespace {

constexpr char kVersionText[] = "200.0.78";
constexpr char kRotSource[] = "TAVO";
constexpr uint32_t kEcCurve25519 = 4;

km_ver_lev_t km_ver_lev;

// Reads a tag that must be present exactly once.
bool read_single(const km_stack* params, uint32_t tag, uint32_t* out) {
    return km_get_tag(params, tag, 0, out) == 1;
}

// Unpacks major from bits 20-14, minor from 13-7 and sub-version from 6-0. For example 180354 is
// 11, 1 and 2, which gives 110102.
uint32_t packed_os_version(uint32_t packed) {
    uint32_t major = (packed >> 14) & 0x7F;
    uint32_t minor = (packed >> 7) & 0x7F;
    uint32_t sub = packed & 0x7F;
    return (major * 100 + minor) * 100 + sub;
}

// Takes the year from bits 10-4 and the month from bits 3-0, ignoring the day: 341 is year 21 and
// month 5, giving 202105. The month is not range-checked here.
uint32_t packed_os_patchlevel(uint32_t packed) { return (2000 + ((packed >> 4) & 0x7F)) * 100 + (packed & 0x0F); }

bool swd_check_nwd_os_spl(uint32_t v) {
    uint32_t month = v % 100;
    // The lower bound is a month 0, which the month check refuses, so the first accepted value is
    // 201801.
    return v >= 201800 && month >= 1 && month <= 12;
}

bool swd_check_nwd_vendor_spl(uint32_t v) {
    uint32_t day = v % 100;
    uint32_t month = (v / 100) % 100;
    // A six-digit YYYYMM value falls below the lower bound and is refused. Days are checked only
    // against 31, not against the length of the month.
    return v >= 20180000 && day >= 1 && day <= 31 && month >= 1 && month <= 12;
}

void log_configuration() {
    const km_rot_record* rot = swd_get_rot();
    KM_LOGD("%sUse %s for Root Of Trust\n", kRotSource);
    KM_LOGD("%sos_version          : %u\n", km_ver_lev.os_version);
    KM_LOGD("%sos_patchlevel       : %u\n", km_ver_lev.os_patchlevel);
    KM_LOGD("%sboot_patchlevel     : %u\n", km_ver_lev.boot_patchlevel);
    KM_LOGD("%svendor_patchlevel   : %u\n", km_ver_lev.vendor_patchlevel);
    KM_LOGD("%sdevice_locked       : %u\n", rot->device_locked);
    KM_LOGD("%sverified_boot_state : %u\n", rot->verified_boot_state);
    km_dump_hexk("verified_boot_key", rot->verified_boot_key, sizeof(rot->verified_boot_key));
    km_dump_hexk("verified_boot_hash", rot->verified_boot_hash, sizeof(rot->verified_boot_hash));
    KM_LOGD("%swarranty_bit        : %u\n", km_get_warranty_flag());
    KM_LOGD("%strust_boot          : %u\n", km_get_trustboot_flag());
}

}  // namespace

const km_ver_lev_t* swd_get_ver_lev() { return &km_ver_lev; }

uint32_t swd_convert_patchlevel(uint32_t packed) {
    uint32_t day = (packed >> 11) & 0x1F;
    uint32_t year = 2000 + ((packed >> 4) & 0x7F);
    uint32_t month = packed & 0x0F;
    // The day field has five bits and cannot exceed 31, so only 0 needs refusing. For example
    // 10581 holds day 5, year 21 and month 5 and becomes 20210505.
    if (day == 0 || month < 1 || month > 12 || year < 2018) {
        KM_LOGW("%sInvalid spl format");
        return 0;
    }
    return (year * 100 + month) * 100 + day;
}

int swd_hw_init_ver_lev(const km_stack* params) {
    // Cleared before any read, so a request that fails part way leaves no values from an earlier
    // configure behind.
    memset(&km_ver_lev, 0, sizeof(km_ver_lev));
    if (!read_single(params, KM_TAG_NWD_OS_VERSION, &km_ver_lev.os_version)) {
        KM_LOGE("%sCant get OS_VERSION from request params");
        return -1;
    }
    if (!read_single(params, KM_TAG_NWD_OS_PATCHLEVEL, &km_ver_lev.os_patchlevel)) {
        KM_LOGE("%sCant get OS_PATCHLEVEL from request params");
        return -1;
    }
    if (!read_single(params, KM_TAG_NWD_VENDOR_PATCHLEVEL, &km_ver_lev.vendor_patchlevel)) {
        KM_LOGE("%sCant get VENDOR_PATCHLEVEL from request params");
        return -1;
    }
    uint8_t item[TAVO_ROT_SIZE];
    if (get_ROT_struct(item) != 0) {
        KM_LOGE("%sget_ROT_struct failed");
        // Without the item there is nothing to repair from: the request's values stand as sent,
        // and boot_patchlevel stays 0.
        return 0;
    }
    uint32_t os_version = tavo_le32(item + TAVO_ROT_OS_VERSION);
    uint32_t os_patchlevel = tavo_le32(item + TAVO_ROT_OS_PATCHLEVEL);
    uint32_t boot_patchlevel = tavo_le32(item + TAVO_ROT_BOOT_PATCHLEVEL);
    uint32_t vendor_patchlevel = tavo_le32(item + TAVO_ROT_VENDOR_PATCHLEVEL);
    KM_LOGI("%s%s os_version          : %u", kRotSource, os_version);
    KM_LOGI("%s%s os_patchlevel       : %u", kRotSource, os_patchlevel);
    KM_LOGI("%s%s boot_patchlevel     : %u", kRotSource, boot_patchlevel);
    KM_LOGI("%s%s vendor_patchlevel   : %u", kRotSource, vendor_patchlevel);

    // Only 0 counts as missing; any other version from the request is kept without a format check.
    if (km_ver_lev.os_version == 0) km_ver_lev.os_version = packed_os_version(os_version);
    if (!swd_check_nwd_os_spl(km_ver_lev.os_patchlevel)) {
        KM_LOGW("%sInvalid nwd os spl format");
        km_ver_lev.os_patchlevel = packed_os_patchlevel(os_patchlevel);
    }
    if (!swd_check_nwd_vendor_spl(km_ver_lev.vendor_patchlevel)) {
        KM_LOGW("%sInvalid nwd vendor spl format");
        uint32_t converted = swd_convert_patchlevel(vendor_patchlevel);
        if (converted == 0) {
            // The request's vendor value is kept when the device's own value cannot be converted
            // either.
            KM_LOGW("%sswd_convert_patchlevel failed");
        } else {
            km_ver_lev.vendor_patchlevel = converted;
        }
    }
    // The request carries no boot patch level, so this one comes from the device item alone.
    km_ver_lev.boot_patchlevel = swd_convert_patchlevel(boot_patchlevel);
    if (km_ver_lev.boot_patchlevel == 0) {
        KM_LOGW("%sSet boot spl using os spl");
        // Uses the first day of the OS patch month: 202105 becomes 20210501. This must follow the
        // OS patch level repair above, or it would build on a malformed value.
        km_ver_lev.boot_patchlevel = km_ver_lev.os_patchlevel * 100 + 1;
    }
    return 0;
}

// Command 15.
int32_t swd_configure(const KM_INDATA* in, KM_OUTDATA*) {
    KM_LOGD("%sostrakin version: %s\n", kVersionText);
    km_init_integrity_status(in->bin0);
    swd_init_bootloader_data(swd_get_rot());
    if (swd_hw_init_ver_lev(in->par) != 0) {
        KM_LOGD("%sFailed : swd_init_version_patchlevel()\n");
        // The boot record and integrity status have already been replaced at this point, but the
        // configured mark is left as it was.
        return KM_ERROR_INVALID_ARGUMENT;
    }
    log_configuration();
    if (!km_is_configured()) {
        // The DER root of trust keeps the values of the first successful configure.
        if (swd_generate_root_of_trust_in_asn1() != 0) {
            KM_LOGD("%sCan't generate root of trust sequence\n");
            return KM_ERROR_KEYMASTER_NOT_CONFIGURED;
        }
        // Set only after the root of trust exists, so a failed build is tried again by the next
        // configure.
        km_set_configured();
    }
    return 0;
}

int km_is_curve_25519(const km_stack* params) {
    uint32_t curve = kEcCurve25519;
    // Anything but a match, including a failed lookup, counts as no.
    return km_is_tag_value_exist(params, KM_TAG_EC_CURVE, &curve) == 1 ? 1 : 0;
}

int km_has_purpose(const km_stack* params, uint32_t purpose) {
    return km_is_tag_value_exist(params, KM_TAG_PURPOSE, &purpose) == 1 ? 1 : 0;
}

void swd_configure_reset_for_testing() { memset(&km_ver_lev, 0, sizeof(km_ver_lev)); }
