// The root of trust: what the bootloader verified, read from the integrity-check application at
// configure, kept as a plain record and as a DER KM_ROOT_OF_TRUST, and bound into every key.
#pragma once

#include <cstdint>

#include "der/km_key_records.h"

constexpr uint32_t KM_VERIFIED_BOOT_VERIFIED = 0;
constexpr uint32_t KM_VERIFIED_BOOT_SELF_SIGNED = 1;
constexpr uint32_t KM_VERIFIED_BOOT_UNVERIFIED = 2;
constexpr size_t KM_ROT_STATUS_SIZE = 16;

struct km_rot_record {
    uint32_t verified_boot_state;
    uint32_t device_locked;
    uint8_t verified_boot_key[32];
    uint8_t verified_boot_hash[32];
};

km_rot_record* swd_get_rot();
void swd_init_bootloader_data(km_rot_record* record);
// Rebuilds the global KM_ROOT_OF_TRUST from the record; 0 or -1000.
int swd_generate_root_of_trust_in_asn1();
// A new copy of the global KM_ROOT_OF_TRUST (with the real boot digest), or none.
KM_ROOT_OF_TRUST* swd_get_root_of_trust();
// Adds KM_TAG_ROOT_OF_TRUST (hidden, boot digest zeroed) unless the set has one; 0 or -1000.
int swd_add_rot(km_stack* set);
// The value swd_add_rot adds, which stays the application's; false while there is none.
bool swd_key_rot_der(const uint8_t** der, size_t* len);
int km_is_rot_required(const km_stack* set);
// Adds the 16-byte status record as KM_TAG_ROOT_OF_TRUST, returned to the client; 0, -38, -1000.
int swd_set_rot_integrity_status(km_stack* set);

// Tests only: a new application instance.
void km_root_of_trust_reset_for_testing();
