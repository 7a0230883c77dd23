// The levels a key is bound to (OS version, OS and vendor and boot patch levels) and their check
// against the levels the configure command set: a key from a newer system is refused, one from an
// older system must be upgraded first.
#pragma once

#include <cstdint>

#include "der/km_records.h"

// 0, -33, -38 or -62.
int km_check_key_os_version_patchlevels(const km_stack* key_params, const km_stack* deser_params);

// The levels a key is bound to, as the version check reads them from the key's parameters.
struct km_key_levels {
    uint32_t level[4];  // OS version, OS patch level, vendor patch level, boot patch level
    int vendor;         // the vendor and boot patch level reads: how many the key holds, or -1
    int boot;
};
// Reads the levels of a key whose parameters passed the version check, so that a key read once
// is checked again without reading its parameters; false when they do not read as that check
// found them.
bool km_read_key_levels(const km_stack* key_params, km_key_levels* out);
// The version check on levels read before: the same result and log lines as the check on the
// parameters they were read from.
int km_check_key_os_version_patchlevels(const km_key_levels* levels, const km_stack* deser_params);
