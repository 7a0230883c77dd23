// The configure command: the normal world's OS version, patch levels and build type, and the
// device's root of trust and integrity state, read before any key command is served.
#pragma once

#include <cstdint>

#include "der/km_records.h"

// The current version record that keys are bound to; all 0 until configure has run.
struct km_ver_lev_t {
    uint32_t os_version;         // major * 10000 + minor * 100 + sub-version
    uint32_t os_patchlevel;      // YYYYMM
    uint32_t vendor_patchlevel;  // YYYYMMDD
    uint32_t boot_patchlevel;    // YYYYMMDD
};

const km_ver_lev_t* swd_get_ver_lev();
// Fills the version record from the request parameters and the root-of-trust item; 0 or -1.
int swd_hw_init_ver_lev(const km_stack* params);
// A packed patch level (day bits 15-11, year - 2000 bits 10-4, month bits 3-0) as YYYYMMDD,
// or 0 when it is not a valid date from 2018 on.
uint32_t swd_convert_patchlevel(uint32_t packed);
int km_is_curve_25519(const km_stack* params);
int km_has_purpose(const km_stack* params, uint32_t purpose);

// Tests only: a new application instance.
void swd_configure_reset_for_testing();
