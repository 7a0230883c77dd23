// DER records of attestation: the authorization list and the records built around it, and the
// vendor TEE-properties records.
#pragma once

#include "der/km_key_records.h"
#include "der/km_auth_list_fields.h"

// Maps the kind column of KM_AUTH_LIST_FIELDS to the member's C type. Each type must agree with
// the KM_AUTH_LIST_KIND_ macro of the same suffix, because the field table reaches members by
// offset and the compiler cannot check the match.
#define KM_AUTH_LIST_CTYPE_SET_INT km_stack*
#define KM_AUTH_LIST_CTYPE_INT km_asn1_string*
#define KM_AUTH_LIST_CTYPE_NUL km_asn1_string*
#define KM_AUTH_LIST_CTYPE_OCT km_asn1_string*
#define KM_AUTH_LIST_CTYPE_ROT KM_ROOT_OF_TRUST*

// Members come from the shared field list, so the struct and its table cannot drift apart. The
// first row expands to `km_stack* purpose;` and the root_of_trust row to `KM_ROOT_OF_TRUST*
// root_of_trust;`.
struct KM_AUTH_LIST {
#define KM_AUTH_LIST_MEMBER(index, ctx, name, kind, from, list, tag) KM_AUTH_LIST_CTYPE_##kind name;
    KM_AUTH_LIST_FIELDS(KM_AUTH_LIST_MEMBER)
#undef KM_AUTH_LIST_MEMBER
};

struct KM_KEY_DESCRIPTION {
    km_asn1_string* attestation_version;
    km_asn1_string* attestation_security_level;
    km_asn1_string* key_mint_version;
    km_asn1_string* keymint_security_level;
    km_asn1_string* attestation_challenge;
    km_asn1_string* unique_id;
    // Both lists have the same type, so a field's presence in one or the other is what says who
    // enforces it.
    KM_AUTH_LIST* software_enforced;
    KM_AUTH_LIST* tee_enforced;
};

// Combines a key format with one authorization list, without the software and TEE split of
// KM_KEY_DESCRIPTION.
struct KM_WRAPPED_KEY_DESCRIPTION {
    km_asn1_string* key_format;
    KM_AUTH_LIST* auth_list;
};

struct KM_WRAPPED_KEY {
    km_asn1_string* version;
    km_asn1_string* transit_key;
    km_asn1_string* iv;
    // Nested two deep: the authorization list is reached through
    // wrapped_key_description->auth_list, and either pointer may need a null check.
    KM_WRAPPED_KEY_DESCRIPTION* wrapped_key_description;
    km_asn1_string* secure_key;
    km_asn1_string* tag;
};

struct AUTH_RESULT {
    km_asn1_string* caller_auth_result;
    km_asn1_string* calling_package;
    km_asn1_string* calling_package_sigs;
    km_asn1_string* calling_package_auth_result;
};

struct ACCESSOR {
    km_asn1_string* user;
    km_asn1_string* application;
    km_asn1_string* rights;
};

struct INTEGRITY_STATUS {
    km_asn1_string* trustboot;
    km_asn1_string* warranty;
    km_asn1_string* icd;
    AUTH_RESULT* auth_result;
};

// The stacks store untyped pointers, so the compiler will not object to a wrong element. Their
// elements must be ACCESSOR records, as the field table describes them.
struct TARQ_TEE_PROPERTIES {
    km_asn1_string* challenge;
    ACCESSOR* creator;
    km_stack* administrators;  // of ACCESSOR
    km_stack* accessors;       // of ACCESSOR
    km_asn1_string* id_attest;
    INTEGRITY_STATUS* integrity;
    km_asn1_string* attestation_record_hash;
};

KM_DECLARE_RECORD(KM_AUTH_LIST)
KM_DECLARE_RECORD(KM_KEY_DESCRIPTION)
KM_DECLARE_RECORD(KM_WRAPPED_KEY_DESCRIPTION)
KM_DECLARE_RECORD(KM_WRAPPED_KEY)
KM_DECLARE_RECORD(AUTH_RESULT)
KM_DECLARE_RECORD(ACCESSOR)
KM_DECLARE_RECORD(INTEGRITY_STATUS)
KM_DECLARE_RECORD(TARQ_TEE_PROPERTIES)
