/*
 * Describes the attestation records as tables, one row per struct member, giving its name, offset,
 * kind, value type, nested record and tag. KM_RECORD_TYPE ties each table to its struct, and outer
 * tables point to the descriptors of the records they contain, so the tables appear innermost
 * first. The authorization list's rows are generated from KM_AUTH_LIST_FIELDS, the same list that
 * generates its struct; the other tables are written by hand and must be kept in step with the
 * header.
 */
#include "der/km_attest_records.h"

namespace {

// The first four constants are value types and the last three are field kinds. A row that names a
// nested record has 0 as its value type, because the record's descriptor says what the field
// holds.
constexpr int kInt = KM_V_INTEGER;
constexpr int kOct = KM_V_OCTET_STRING;
constexpr int kEnum = KM_V_ENUMERATED;
constexpr int kText = KM_V_PRINTABLE_STRING;
constexpr km_field_kind kVal = KM_FIELD_VALUE;
constexpr km_field_kind kRec = KM_FIELD_RECORD;
constexpr km_field_kind kSet = KM_FIELD_SET_OF;

// Each macro supplies three neighbouring initializers of a km_field: the kind, the value type and
// the nested record. The suffix is the kind column of KM_AUTH_LIST_FIELDS, so a new kind needs a
// macro here and a matching KM_AUTH_LIST_CTYPE_ macro in the header.
#define KM_AUTH_LIST_KIND_SET_INT KM_FIELD_SET_OF, kInt, nullptr
#define KM_AUTH_LIST_KIND_INT KM_FIELD_VALUE, kInt, nullptr
#define KM_AUTH_LIST_KIND_NUL KM_FIELD_VALUE, KM_V_NULL, nullptr
#define KM_AUTH_LIST_KIND_OCT KM_FIELD_VALUE, kOct, nullptr
// The only kind in the authorization list that holds a nested record, hence the descriptor's
// address where the others have nullptr.
#define KM_AUTH_LIST_KIND_ROT KM_FIELD_RECORD, 0, &KM_ROOT_OF_TRUST_type

// Expands to one row per listed field. For example, `purpose` becomes {"purpose", its offset,
// KM_FIELD_SET_OF, kInt, nullptr, 1, false, true}. The index, the filling tag, the target list and
// the published tag are not used here.
const km_field kAuthListFields[] = {
#define KM_AUTH_LIST_ENTRY(index, ctx, name, kind, from, list, tag) \
    km_field{#name, offsetof(KM_AUTH_LIST, name), KM_AUTH_LIST_KIND_##kind, ctx, false, true},
    KM_AUTH_LIST_FIELDS(KM_AUTH_LIST_ENTRY)
#undef KM_AUTH_LIST_ENTRY
};

}  // namespace

KM_RECORD_TYPE(KM_AUTH_LIST, kAuthListFields)

namespace {

// These rows have -1 where the authorization list has a context tag. Neighbours such as
// attestation_challenge and unique_id are both octet strings, so nothing but their order tells
// them apart, and swapping two such rows would exchange their meaning.
const km_field kKeyDescriptionFields[] = {
    KM_FIELD(KM_KEY_DESCRIPTION, attestation_version, kVal, kInt, nullptr, -1, false, false),
    KM_FIELD(KM_KEY_DESCRIPTION, attestation_security_level, kVal, kEnum, nullptr, -1, false, false),
    KM_FIELD(KM_KEY_DESCRIPTION, key_mint_version, kVal, kInt, nullptr, -1, false, false),
    KM_FIELD(KM_KEY_DESCRIPTION, keymint_security_level, kVal, kEnum, nullptr, -1, false, false),
    KM_FIELD(KM_KEY_DESCRIPTION, attestation_challenge, kVal, kOct, nullptr, -1, false, false),
    KM_FIELD(KM_KEY_DESCRIPTION, unique_id, kVal, kOct, nullptr, -1, false, false),
    KM_FIELD(KM_KEY_DESCRIPTION, software_enforced, kRec, 0, &KM_AUTH_LIST_type, -1, false, false),
    KM_FIELD(KM_KEY_DESCRIPTION, tee_enforced, kRec, 0, &KM_AUTH_LIST_type, -1, false, false),
};

// Refers to the same authorization list descriptor as the key description, so a change to the
// field list alters both records.
const km_field kWrappedKeyDescriptionFields[] = {
    KM_FIELD(KM_WRAPPED_KEY_DESCRIPTION, key_format, kVal, kInt, nullptr, -1, false, false),
    KM_FIELD(KM_WRAPPED_KEY_DESCRIPTION, auth_list, kRec, 0, &KM_AUTH_LIST_type, -1, false, false),
};

}  // namespace

KM_RECORD_TYPE(KM_KEY_DESCRIPTION, kKeyDescriptionFields)
KM_RECORD_TYPE(KM_WRAPPED_KEY_DESCRIPTION, kWrappedKeyDescriptionFields)

namespace {

// Four of the six fields are octet strings with no tag number, so their order is what identifies
// them. The nested description leads on to an authorization list.
const km_field kWrappedKeyFields[] = {
    KM_FIELD(KM_WRAPPED_KEY, version, kVal, kInt, nullptr, -1, false, false),
    KM_FIELD(KM_WRAPPED_KEY, transit_key, kVal, kOct, nullptr, -1, false, false),
    KM_FIELD(KM_WRAPPED_KEY, iv, kVal, kOct, nullptr, -1, false, false),
    KM_FIELD(KM_WRAPPED_KEY, wrapped_key_description, kRec, 0, &KM_WRAPPED_KEY_DESCRIPTION_type, -1, false, false),
    KM_FIELD(KM_WRAPPED_KEY, secure_key, kVal, kOct, nullptr, -1, false, false),
    KM_FIELD(KM_WRAPPED_KEY, tag, kVal, kOct, nullptr, -1, false, false),
};

// From here on the records number their fields with context tags instead of -1, and their last
// flag is true, as in the authorization list.
const km_field kAuthResultFields[] = {
    KM_FIELD(AUTH_RESULT, caller_auth_result, kVal, kEnum, nullptr, 0, false, true),
    KM_FIELD(AUTH_RESULT, calling_package, kVal, kText, nullptr, 1, false, true),
    KM_FIELD(AUTH_RESULT, calling_package_sigs, kVal, kText, nullptr, 2, false, true),
    KM_FIELD(AUTH_RESULT, calling_package_auth_result, kVal, kEnum, nullptr, 3, false, true),
};

// One descriptor serves three fields of TARQ_TEE_PROPERTIES: the creator and the elements of both
// sets.
const km_field kAccessorFields[] = {
    KM_FIELD(ACCESSOR, user, kVal, kText, nullptr, 0, false, true),
    KM_FIELD(ACCESSOR, application, kVal, kText, nullptr, 1, false, true),
    KM_FIELD(ACCESSOR, rights, kVal, kEnum, nullptr, 2, false, true),
};

}  // namespace

KM_RECORD_TYPE(KM_WRAPPED_KEY, kWrappedKeyFields)
KM_RECORD_TYPE(AUTH_RESULT, kAuthResultFields)
KM_RECORD_TYPE(ACCESSOR, kAccessorFields)

namespace {

// The tags jump from 2 to 5, so they cannot be derived from a row's position.
const km_field kIntegrityStatusFields[] = {
    KM_FIELD(INTEGRITY_STATUS, trustboot, kVal, kEnum, nullptr, 0, false, true),
    KM_FIELD(INTEGRITY_STATUS, warranty, kVal, kEnum, nullptr, 1, false, true),
    KM_FIELD(INTEGRITY_STATUS, icd, kVal, kEnum, nullptr, 2, false, true),
    KM_FIELD(INTEGRITY_STATUS, auth_result, kRec, 0, &AUTH_RESULT_type, 5, false, true),
};

}  // namespace

KM_RECORD_TYPE(INTEGRITY_STATUS, kIntegrityStatusFields)

namespace {

// The two sets hold records, so they name ACCESSOR_type and have 0 as value type, whereas a set of
// integers in the authorization list has kInt and nullptr. Tag 5 is also used inside
// INTEGRITY_STATUS without a clash, since a context tag has meaning only within its enclosing
// record.
const km_field kTeePropertiesFields[] = {
    KM_FIELD(TARQ_TEE_PROPERTIES, challenge, kVal, kText, nullptr, 0, false, true),
    KM_FIELD(TARQ_TEE_PROPERTIES, creator, kRec, 0, &ACCESSOR_type, 1, false, true),
    KM_FIELD(TARQ_TEE_PROPERTIES, administrators, kSet, 0, &ACCESSOR_type, 2, false, true),
    KM_FIELD(TARQ_TEE_PROPERTIES, accessors, kSet, 0, &ACCESSOR_type, 3, false, true),
    KM_FIELD(TARQ_TEE_PROPERTIES, id_attest, kVal, kText, nullptr, 4, false, true),
    KM_FIELD(TARQ_TEE_PROPERTIES, integrity, kRec, 0, &INTEGRITY_STATUS_type, 5, false, true),
    KM_FIELD(TARQ_TEE_PROPERTIES, attestation_record_hash, kVal, kOct, nullptr, 6, false, true),
};

}  // namespace

KM_RECORD_TYPE(TARQ_TEE_PROPERTIES, kTeePropertiesFields)

KM_IMPLEMENT_RECORD(KM_AUTH_LIST)
KM_IMPLEMENT_RECORD(KM_KEY_DESCRIPTION)
KM_IMPLEMENT_RECORD(KM_WRAPPED_KEY_DESCRIPTION)
KM_IMPLEMENT_RECORD(KM_WRAPPED_KEY)
KM_IMPLEMENT_RECORD(AUTH_RESULT)
KM_IMPLEMENT_RECORD(ACCESSOR)
KM_IMPLEMENT_RECORD(INTEGRITY_STATUS)
KM_IMPLEMENT_RECORD(TARQ_TEE_PROPERTIES)
