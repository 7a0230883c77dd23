// The import pipeline shared by plain and wrapped import: the key bytes parsed and checked
// against the client's parameters, and the material to store made from them.
#pragma once

#include <cstdint>

#include "der/km_attest_records.h"

constexpr uint32_t KM_KEY_FORMAT_X509 = 0;
constexpr uint32_t KM_KEY_FORMAT_PKCS8 = 1;
constexpr uint32_t KM_KEY_FORMAT_RAW = 3;

// Checks `key` of `format` against `set` (completing it with the key's size, exponent and
// curve) and makes the stored material; 0 or an error.
int km_import_key_material(km_stack* set, uint32_t format, const km_asn1_string* key, km_asn1_string** material);
// Every present field of a wrapped key's authorization list, in field order, as parameters; a
// new set, or none.
km_stack* auth_list_to_param_set(const KM_AUTH_LIST* list);
