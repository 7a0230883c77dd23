/*
 * Reads the warranty and trust-boot flags at configure time and turns them into the status that
 * keys are bound to and the record that attestation reports. Two copies of each flag are kept
 * because the key copy of trust boot also depends on the build type, while the attestation copy
 * does not. The TEE's compromise state is not stored but asked for again on each call.
 */
#include "keys/km_integrity.h"

#include <cstring>

#include "km_errors.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "tee/tavo_client.h"
#include "tee/tz_keys.h"

namespace {

constexpr char kUserBuild[] = "user";

// Key copies decide what keys are bound to; attestation copies report what was read.
// Until configure has read them, every flag counts as abnormal.
uint32_t g_warranty_key = 1;
uint32_t g_trustboot_key = 1;
uint32_t g_warranty_attest = 1;
uint32_t g_trustboot_attest = 1;
uint8_t g_user_build;

bool is_user_build(const km_asn1_string* build_type) {
    // The length must match as well as the bytes: "user" has 4, so "userdebug" with 9 is not a
    // user build.
    return build_type && build_type->length == sizeof(kUserBuild) - 1 &&
           memcmp(build_type->data, kUserBuild, build_type->length) == 0;
}

}  // namespace

void km_init_integrity_status(const km_asn1_string* build_type) {
    // Starting again from abnormal means a failed read leaves its flag at 1, also when configure
    // runs a second time.
    g_warranty_key = g_trustboot_key = g_warranty_attest = g_trustboot_attest = 1;
    uint32_t trustboot = 1;
    if (is_user_build(build_type)) {
        g_user_build = 1;
        if (get_trustboot_flag(&trustboot) != 0) trustboot = 1;
    } else {
        if (build_type) {
            // The build type is printed as text, cut at its own length.
            KM_LOGW("%sbuild_type->data : %.*s", static_cast<int>(build_type->length),
                    reinterpret_cast<const char*>(build_type->data));
        } else {
            KM_LOGW("%sFailed to get build type");
        }
        g_user_build = 0;
    }
    uint32_t warranty = 1;
    if (get_warranty_bit(&warranty) == 0 && warranty == 0) g_warranty_key = 0;
    // On a build other than "user" the local value is still 1 here, so the key copy stays abnormal
    // even if the attestation copy below becomes 0.
    if (trustboot == 0) g_trustboot_key = 0;

    if (get_warranty_bit(&warranty) == 0 && warranty == 0) g_warranty_attest = 0;
    int r = get_trustboot_flag(&trustboot);
    if (r != 0) {
        KM_LOGE("%sCan't get device integrity status. ret:0x%x", static_cast<unsigned>(r));
    } else if (trustboot == 0) {
        g_trustboot_attest = 0;
    }
}

uint32_t km_get_integrity_status() {
    uint32_t status = 0;
    // With a clean TEE check, trust boot 1 and warranty 0, the status is 2; with all three
    // abnormal it is 1 + 2 + 4 = 7.
    if (tz_check_oem() != 0) status |= KM_INTEGRITY_COMPROMISED;
    if (g_trustboot_key) status |= KM_INTEGRITY_TRUSTBOOT;
    if (g_warranty_key) status |= KM_INTEGRITY_WARRANTY;
    return status;
}

int swd_add_integrity_status(km_stack* set) {
    uint32_t status = km_get_integrity_status();
    if (km_add_tag(set, KM_TAG_INTEGRITY_STATUS, &status, KM_PARAM_FLAG_TRANSIENT) < 0) {
        KM_LOGE("%sFailed to add integrity status tag");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

int tz_check_attestation_integrity_status(km_attestation_integrity* out) {
    memset(out, 0, sizeof(*out));
    out->warranty = g_warranty_attest;
    out->trustboot = g_trustboot_attest;
    out->compromised = tz_check_oem() != 0 ? 1 : 0;
    if (out->warranty) KM_LOGW("%sabnormal WB : 0x%x", out->warranty);
    if (out->trustboot) KM_LOGW("%sabnormal TB : 0x%x", out->trustboot);
    if (out->compromised) KM_LOGW("%sabnormal icd status");
    int r = get_atn_blob_hash(out->atn_blob_hash);
    // The flags above stay filled in when the hash cannot be read; the hash is zeroed so no
    // partial bytes remain, and the error is returned.
    if (r != 0) memset(out->atn_blob_hash, 0, sizeof(out->atn_blob_hash));
    return r;
}

uint32_t km_get_warranty_flag() { return g_warranty_key; }
uint32_t km_get_trustboot_flag() { return g_trustboot_key; }
uint8_t km_is_user_build() { return g_user_build; }

void km_integrity_reset_for_testing() {
    g_warranty_key = g_trustboot_key = g_warranty_attest = g_trustboot_attest = 1;
    g_user_build = 0;
}
