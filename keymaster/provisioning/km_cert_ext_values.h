// Value builders of the certificate-extension table. They belong to factory provisioning,
// which also uses them for its certificate requests.
#pragma once

#include "shell/km_records.h"

// The vendor TEE-properties extension: the maker's private-enterprise arc, then 11.3.23.7.
#define KM_TARQ_PROPERTIES_OID "1.3.6.1.4.1.61047.11.3.23.7"

constexpr uint32_t KM_TAG_VORLANE_KEY_USAGE = 0x30000838;
constexpr uint32_t KM_TAG_VORLANE_EXTENDED_KEY_USAGE = 0x90000839;
constexpr uint32_t KM_TAG_VORLANE_SUBJECT_ALT_NAME = 0x9000083A;

int km_build_tarq_properties(const km_stack* key_chars, const km_stack* attest_par, km_asn1_string** out);
int km_build_ext_key_usage(const km_stack* key_chars, const km_stack* attest_par, km_asn1_string** out);
int km_build_subject_alt(const km_stack* key_chars, const km_stack* attest_par, km_asn1_string** out);
int km_build_key_usage(const km_stack* key_chars, const km_stack* attest_par, km_asn1_string** out);
// Key-usage bits of the key's purposes, OR-ed.
uint16_t km_purpose_to_key_usage(const km_stack* key_chars);
