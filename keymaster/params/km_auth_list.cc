/*
 * Sorts a parameter set into the hardware and software authorization lists through one table,
 * whose rows tie a parameter tag to a list and to a field's place in the record. Building walks
 * the set, looks up each tag's row, and stores a copy of the value in the field found, so the
 * lists own their contents and the set is left unchanged. The attestation application id is filled
 * by a separate pass into a list the caller names. The table also answers which tag belongs to a
 * given row index.
 */
#include "params/km_auth_list.h"

#include <cstddef>

#include "km_errors.h"
#include "params/km_params.h"
#include "log/km_log.h"

namespace {

constexpr int TEE = KM_ENFORCEMENT_HARDWARE;
constexpr int SW = KM_ENFORCEMENT_SOFTWARE;
constexpr int NONE = -1;

struct auth_field_row {
    int context_tag;
    uint32_t from_tag;
    int list;
    uint32_t tag;
    size_t offset;
};

const auth_field_row kRows[] = {
#define KM_AUTH_LIST_ROW(index, ctx, name, kind, from, list, tag) {ctx, from, list, tag, offsetof(KM_AUTH_LIST, name)},
    KM_AUTH_LIST_FIELDS(KM_AUTH_LIST_ROW)
#undef KM_AUTH_LIST_ROW
};
constexpr int kNumRows = sizeof(kRows) / sizeof(kRows[0]);

// The tags that index lookups search: every field's tag but those of all_applications and
// application_id.
constexpr int kIndexedTags = 42;
constexpr int kLastIndexed = 41;

// Tag 0 is what an unreadable tag decodes to, so it must not match a row, even one whose from_tag
// is 0.
const auth_field_row* row_filled_by(uint32_t tag) {
    if (tag == 0) return nullptr;
    for (const auto& row : kRows) {
        if (row.from_tag == tag) return &row;
    }
    return nullptr;
}

// The cast holds only while every field in the table is a pointer.
void** slot(KM_AUTH_LIST* list, const auth_field_row* row) {
    return reinterpret_cast<void**>(reinterpret_cast<uint8_t*>(list) + row->offset);
}

// Replaces a value field by `value` (owned).
void replace_value(void** field, km_asn1_string* value) {
    km_asn1_string_free(static_cast<km_asn1_string*>(*field));
    *field = value;
}

}  // namespace

int km_tag_enforcement(uint32_t tag) {
    const auth_field_row* row = row_filled_by(tag);
    return row ? row->list : NONE;
}

void** km_auth_list_field(KM_AUTH_LIST* list, uint32_t tag) {
    const auth_field_row* row = row_filled_by(tag);
    return (list && row) ? slot(list, row) : nullptr;
}

// On an error the lists keep what was stored so far, and the caller still has to free them.
int km_build_auth_list(const km_stack* set, KM_AUTH_LIST* hw, KM_AUTH_LIST* sw) {
    for (int i = 0; i < km_sk_num(set); i++) {
        auto* p = static_cast<const KM_PARAM*>(km_sk_value(set, i));
        if (!p) return KM_ERROR_UNKNOWN_ERROR;
        uint32_t tag = km_param_tag(p);
        int cls = km_tag_enforcement(tag);
        // Tags without a row are skipped, not refused.
        if (cls == NONE) continue;
        KM_AUTH_LIST* list = cls == TEE ? hw : sw;
        void** field = km_auth_list_field(list, tag);
        // A null `hw` or `sw` ends here: its parameters are passed over.
        if (!field) continue;
        switch (km_tag_type_of(tag)) {
            case KM_ENUM_REP:
            case KM_UINT_REP:
            case KM_ULONG_REP: {
                if (!*field) {
                    *field = km_sk_new_null();
                    if (!*field) return KM_ERROR_UNKNOWN_ERROR;
                }
                // Repeated tags gather in set order: three entries of one tag give a stack of
                // three copies.
                km_asn1_string* copy = km_asn1_string_dup(p->i);
                if (!copy) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
                if (!km_sk_push(static_cast<km_stack*>(*field), copy)) {
                    km_asn1_string_free(copy);
                    return KM_ERROR_UNKNOWN_ERROR;
                }
                break;
            }
            case KM_BYTES:
            case KM_ENUM:
            case KM_UINT:
            case KM_ULONG:
            case KM_DATE: {
                km_asn1_string* copy = km_asn1_string_dup(km_tag_type_of(tag) == KM_BYTES ? p->b : p->i);
                if (!copy) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
                // If the tag occurs twice, the later value wins.
                replace_value(field, copy);
                break;
            }
            // Only presence is recorded: the parameter's value is not read, and a second entry
            // changes nothing.
            case KM_BOOL:
                if (!*field) {
                    km_asn1_string* null_value = km_asn1_string_new(KM_V_NULL);
                    if (!null_value) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
                    *field = null_value;
                }
                break;
            default:
                return KM_ERROR_MEMORY_ALLOCATION_FAILED;
        }
    }
    return 0;
}

int km_build_auth_attestation_application_id(const km_stack* set, KM_AUTH_LIST* list) {
    if (!list) return KM_ERROR_UNKNOWN_ERROR;
    for (int i = 0; i < km_sk_num(set); i++) {
        auto* p = static_cast<const KM_PARAM*>(km_sk_value(set, i));
        if (!p) return KM_ERROR_UNKNOWN_ERROR;
        if (km_param_tag(p) != KM_TAG_ATTESTATION_APPLICATION_ID) continue;
        // Copied before the old value is freed, so a failed copy leaves the list as it was.
        km_asn1_string* copy = km_asn1_string_dup(p->b);
        if (!copy) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
        km_asn1_string_free(list->attestation_application_id);
        list->attestation_application_id = copy;
    }
    return 0;
}

// Accepts 0 to 41; 42 gives 0. The row's context number is matched against the tag numbers in
// table order, so the first match is returned, which need not be the indexed row's own tag.
uint32_t km_auth_list_tag_at(int index) {
    if (index < 0 || index > kLastIndexed || index >= kNumRows) return 0;
    uint32_t number = static_cast<uint32_t>(kRows[index].context_tag);
    int searched = 0;
    for (const auto& row : kRows) {
        // These two rows are passed over without counting towards the 42 searched.
        if (row.tag == KM_TAG_ALL_APPLICATIONS || row.tag == KM_TAG_APPLICATION_ID) continue;
        if (km_tag_number(row.tag) == number) return row.tag;
        if (++searched == kIndexedTags) break;
    }
    return 0;
}
