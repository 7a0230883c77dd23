// The device's integrity status as keys are bound to it: warranty bit, trust-boot state and the
// TEE's compromise flag, read when the configure command runs.
#pragma once

#include <cstdint>

#include "der/km_asn1.h"

constexpr uint32_t KM_INTEGRITY_COMPROMISED = 1u << 0;
constexpr uint32_t KM_INTEGRITY_TRUSTBOOT = 1u << 1;
constexpr uint32_t KM_INTEGRITY_WARRANTY = 1u << 2;

// The attestation-integrity record of certificate requests (44 bytes).
struct km_attestation_integrity {
    uint32_t warranty;
    uint32_t trustboot;
    uint32_t compromised;
    uint8_t atn_blob_hash[32];
};
static_assert(sizeof(km_attestation_integrity) == 44, "the attestation-integrity record is 44 bytes");

// Reads the integrity inputs for the build type of the configure request (none: not given).
void km_init_integrity_status(const km_asn1_string* build_type);
// The current value of KM_TAG_INTEGRITY_STATUS.
uint32_t km_get_integrity_status();
// Adds KM_TAG_INTEGRITY_STATUS (transient); 0 or -1000.
int swd_add_integrity_status(km_stack* set);
int tz_check_attestation_integrity_status(km_attestation_integrity* out);

uint32_t km_get_warranty_flag();
uint32_t km_get_trustboot_flag();
uint8_t km_is_user_build();

// Tests only: a new application instance.
void km_integrity_reset_for_testing();
