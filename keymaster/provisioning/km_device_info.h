// Device information for remote-provisioning certificate requests: the record the handlers
// fill from the request and the keymaster's boot and version records, and the DeviceInfo map
// (version 2) the request builders put into their requests.
#pragma once

#include <cstdint>

#include "provisioning/km_rkp.h"
#include "der/km_records.h"

constexpr size_t KM_DEVICE_INFO_TEXT_SIZE = 92;

// Texts are zero-filled fixed fields: the text is the bytes up to the first zero, at most 92.
struct km_device_info {
    uint8_t brand[KM_DEVICE_INFO_TEXT_SIZE];
    uint8_t manufacturer[KM_DEVICE_INFO_TEXT_SIZE];
    uint8_t product[KM_DEVICE_INFO_TEXT_SIZE];
    uint8_t model[KM_DEVICE_INFO_TEXT_SIZE];
    uint8_t device[KM_DEVICE_INFO_TEXT_SIZE];
    uint32_t verified_boot_state;
    uint32_t device_locked;
    uint8_t verified_boot_hash[32];
    uint8_t os_version[KM_DEVICE_INFO_TEXT_SIZE];
    uint32_t system_patch_level;
    uint32_t boot_patch_level;
    uint32_t vendor_patch_level;
    uint32_t fused;
};

// 0, or -38 when an argument is missing (the record is then untouched). Absent parameters
// leave empty texts or 0, with a warning each.
int32_t get_device_info(const km_stack* par, km_device_info* info);
// A new canonical DeviceInfo map; empty only when memory runs out.
vcbor::Item BuildDeviceInfoMap(const km_device_info& info);
