// Device information. The identity texts come from the request, the boot state and patch
// levels from what the keymaster read from the bootloader at configure, so the normal world
// cannot claim a boot state it does not have.
#include "provisioning/km_device_info.h"

#include <cstring>
#include <string_view>

#include "keys/km_root_of_trust.h"
#include "km_errors.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "keys/swd_configure.h"
#include "tee/tz_keys.h"

namespace {

// Fills a device-information record and turns it into a CBOR map. get_device_info takes the
// identity texts, OS version and system patch level from the request's parameters, and everything
// else from state held on the keymaster side. BuildDeviceInfoMap then reads only the finished
// record, so it has to run after a successful get_device_info. A missing request value is logged
// and does not stop the call.
constexpr uint32_t KM_TAG_VORLANE_OS_VERSION = 0x90000930;

// A bytes parameter into its field; the result of the read (below 1: absent or refused).
int read_text(const km_stack* par, uint32_t tag, uint8_t field[KM_DEVICE_INFO_TEXT_SIZE]) {
    // Points the output at the caller's array and offers its full size as the capacity, so the
    // bytes land directly in the record.
    km_bytes value = {field, KM_DEVICE_INFO_TEXT_SIZE};
    return km_get_tag(par, tag, 0, &value);
}

// A text that fills the whole field leaves no room for a terminator, so strnlen stops at the field
// size; a shorter one ends at its first zero byte. The view points into the record and is valid
// only as long as that is.
std::string_view text_of(const uint8_t field[KM_DEVICE_INFO_TEXT_SIZE]) {
    return {reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), KM_DEVICE_INFO_TEXT_SIZE)};
}

}  // namespace

int32_t get_device_info(const km_stack* par, km_device_info* info) {
    if (!par || !info) return KM_ERROR_INVALID_ARGUMENT;
    const km_ver_lev_t* ver = swd_get_ver_lev();
    const km_rot_record* rot = swd_get_rot();
    // Has to come before the reads: the zeros behind a short text are what text_of uses to find
    // its end, and a field that nothing writes becomes an empty string in the map.
    memset(info, 0, sizeof *info);
    if (read_text(par, KM_TAG_ATTESTATION_ID_BRAND, info->brand) < 1) KM_LOGW("%sno brand in par");
    if (read_text(par, KM_TAG_ATTESTATION_ID_MANUFACTURER, info->manufacturer) < 1) KM_LOGW("%sno manufacturer in par");
    if (read_text(par, KM_TAG_ATTESTATION_ID_PRODUCT, info->product) < 1) KM_LOGW("%sno product in par");
    if (read_text(par, KM_TAG_ATTESTATION_ID_MODEL, info->model) < 1) KM_LOGW("%sno model in par");
    if (read_text(par, KM_TAG_ATTESTATION_ID_DEVICE, info->device) < 1) KM_LOGW("%sno device in par");
    if (read_text(par, KM_TAG_VORLANE_OS_VERSION, info->os_version) < 1) KM_LOGW("%sno os_version in par");
    // Unlike the boot and vendor levels below, this one is the request's own claim.
    if (km_get_tag(par, KM_TAG_OS_PATCHLEVEL, 0, &info->system_patch_level) < 1) {
        KM_LOGW("%sno system_patch_level in par");
    }
    info->boot_patch_level = ver->boot_patchlevel;
    info->vendor_patch_level = ver->vendor_patchlevel;
    info->verified_boot_state = rot->verified_boot_state;
    info->device_locked = rot->device_locked;
    memcpy(info->verified_boot_hash, rot->verified_boot_hash, sizeof info->verified_boot_hash);
    // The query asks whether the device is unfused, so the answer is inverted: 0 gives fused = 1,
    // and any other result, an error code included, gives 0.
    info->fused = tz_is_unfused_device() == 0 ? 1 : 0;
    return 0;
}

vcbor::Item BuildDeviceInfoMap(const km_device_info& info) {
    // The two state texts have one exact match each: only boot state 0 reads "green" and only
    // device_locked 1 reads "locked". Any other number falls to "orange" or "unlocked", so an
    // unexpected value never reports the stronger state.
    return vcbor::MapBuilder()
        .add("brand", vcbor::Tstr(text_of(info.brand)))
        .add("manufacturer", vcbor::Tstr(text_of(info.manufacturer)))
        .add("product", vcbor::Tstr(text_of(info.product)))
        .add("model", vcbor::Tstr(text_of(info.model)))
        .add("device", vcbor::Tstr(text_of(info.device)))
        .add("vb_state", vcbor::Tstr(info.verified_boot_state == 0 ? "green" : "orange"))
        .add("bootloader_state", vcbor::Tstr(info.device_locked == 1 ? "locked" : "unlocked"))
        .add("vbmeta_digest", vcbor::Bstr(info.verified_boot_hash, sizeof info.verified_boot_hash))
        .add("os_version", vcbor::Tstr(text_of(info.os_version)))
        .add("system_patch_level", vcbor::Uint(info.system_patch_level))
        .add("boot_patch_level", vcbor::Uint(info.boot_patch_level))
        .add("vendor_patch_level", vcbor::Uint(info.vendor_patch_level))
        .add("security_level", vcbor::Tstr("tee"))
        .add("version", vcbor::Uint(2))
        .add("fused", vcbor::Uint(info.fused))
        .finish_canonical();
}
