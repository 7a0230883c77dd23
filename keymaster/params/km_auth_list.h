// Conversion of a parameter set into the two authorization lists of an attestation record.
#pragma once

#include <cstdint>

#include "der/km_attest_records.h"

constexpr int KM_ENFORCEMENT_HARDWARE = 1;
constexpr int KM_ENFORCEMENT_SOFTWARE = 100;

int km_tag_enforcement(uint32_t tag);
// The slot of the list field that `tag` fills, or none.
void** km_auth_list_field(KM_AUTH_LIST* list, uint32_t tag);
int km_build_auth_list(const km_stack* set, KM_AUTH_LIST* hw, KM_AUTH_LIST* sw);
int km_build_auth_attestation_application_id(const km_stack* set, KM_AUTH_LIST* list);
uint32_t km_auth_list_tag_at(int index);
