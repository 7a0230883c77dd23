// Value builders of the certificate-extension table. They belong to factory provisioning,
// which also uses them for its certificate requests.
#pragma once

#include <openssl/x509v3.h>

#include "der/km_attest_records.h"
#include "der/km_records.h"

// The vendor TEE-properties extension: 11.3.23.7 under the private-enterprise number set aside
// for documentation and examples (32473), so the arc names no real organisation.
#define KM_TARQ_PROPERTIES_OID "1.3.6.1.4.1.32473.11.3.23.7"

constexpr uint32_t KM_TAG_VORLANE_KEY_USAGE = 0x30000838;
constexpr uint32_t KM_TAG_VORLANE_EXTENDED_KEY_USAGE = 0x90000839;
constexpr uint32_t KM_TAG_VORLANE_SUBJECT_ALT_NAME = 0x9000083A;

constexpr uint32_t KM_TAG_VORLANE_CREATOR = 0x900007D1;
constexpr uint32_t KM_TAG_VORLANE_ADMINISTRATORS = 0x900007D2;
constexpr uint32_t KM_TAG_VORLANE_ACCESSORS = 0x900007D3;

// Rights of an accessor of the TEE-properties extension.
constexpr uint32_t KM_TARQ_RIGHTS_CREATOR = 0;
constexpr uint32_t KM_TARQ_RIGHTS_ADMINISTRATOR = 1;
constexpr uint32_t KM_TARQ_RIGHTS_ACCESSOR = 2;

// Each builder takes the key's own parameters and the request's (attestation) parameters and
// leaves *out empty unless it produced the DER of its extension value.
//
// The TEE-properties value: 0 with or without a value (nothing to state), -38 on failure.
int km_build_tarq_properties(const km_stack* key_chars, const km_stack* attest_par, km_asn1_string** out);
// ExtendedKeyUsage from the comma-separated names of KM_TAG_VORLANE_EXTENDED_KEY_USAGE; no value
// without the tag; -38 for a name that is not accepted or a list without names.
int km_build_ext_key_usage(const km_stack* key_chars, const km_stack* attest_par, km_asn1_string** out);
// GeneralNames from the comma-separated kind=value entries of KM_TAG_VORLANE_SUBJECT_ALT_NAME;
// no value without the tag; -38 for a malformed entry or a list without names.
int km_build_subject_alt(const km_stack* key_chars, const km_stack* attest_par, km_asn1_string** out);
// The keyUsage BIT STRING; always a value on success.
int km_build_key_usage(const km_stack* key_chars, const km_stack* attest_par, km_asn1_string** out);
// Key-usage bits of the key's purposes, OR-ed.
uint16_t km_purpose_to_key_usage(const km_stack* key_chars);

// Makes the accessor in *slot from the user and application bytes and the rights; 0, -41 or -1000.
int build_TARQ_accessor(ACCESSOR** slot, const uint8_t* user, size_t user_len, const uint8_t* app, size_t app_len,
                        uint32_t rights);
// Makes the SET OF ACCESSOR in *slot from comma-separated accessor text; 0, -41 or -1000.
int build_TARQ_accessor_set(km_stack** slot, const uint8_t* text, size_t len, uint32_t rights);

// One general name of the kind (GEN_EMAIL, GEN_DNS, GEN_URI) holding the value bytes as an IA5
// string; 0 or -1.
int set_name_ia5_cb(const uint8_t* value, size_t len, int kind, GENERAL_NAME* name);
// One iPAddress general name from dotted (4 bytes) or colon (16 bytes) decimal text; 0 or -1.
int set_name_ip_cb(const uint8_t* value, size_t len, int kind, GENERAL_NAME* name);
// The address bytes of dotted or colon decimal text: 4 or 16, or 0 when malformed.
size_t scan_ip(const uint8_t* text, size_t len, uint8_t out[16]);
