// The parameter-set library: ordered lists of KM_PARAM records, one tag and one value each.
//
// Values go in and out in the in-memory form of their type: uint32_t for ENUM, ENUM_REP, UINT
// and UINT_REP; uint64_t for ULONG, DATE and ULONG_REP; one byte (non-zero true) for BOOL;
// km_blob in and km_bytes out for BIGNUM and BYTES.
#pragma once

#include <cstddef>
#include <cstdint>

#include "params/km_tags.h"
#include "shell/km_asn1_util.h"
#include "shell/km_records.h"

constexpr size_t KM_MAX_PARAM_BLOB = 12288;

// Output of a byte value: a non-zero `len` is the capacity of `data`; an empty `data` asks
// for a buffer of the value's size, which the caller frees with free().
struct km_bytes {
    uint8_t* data;
    size_t len;
};

bool km_tag_repeatable(uint32_t tag);
// The tag of a parameter, or 0 when it cannot be read.
uint32_t km_param_tag(const KM_PARAM* param);

int km_add_tag(km_stack* set, uint32_t tag, const void* value, uint32_t flags);
int km_add_tag_str(km_stack* set, uint32_t tag, const km_asn1_string* value, uint32_t flags);
int km_get_tag(const km_stack* set, uint32_t tag, int index, void* out);

// One tag of a km_get_tags call: `result` receives what km_get_tag(set, tag, 0, out) returns.
// `out` is none (the count only) or a number's in-memory form; byte values are not read here.
struct km_tag_read {
    uint32_t tag;
    void* out;
    int result;
};
constexpr int KM_MAX_TAG_READS = 8;
// Reads up to KM_MAX_TAG_READS different tags in one pass over the set. Results, values and log
// lines are those of km_get_tag called for each read in turn; -1 when the reads cannot be served.
int km_get_tags(const km_stack* set, km_tag_read* reads, int n);
int km_get_tag_str(const km_stack* set, uint32_t tag, int index, km_asn1_string* out);
KM_PARAM* km_get_km_param(const km_stack* set, uint32_t tag, int index);
km_asn1_string* km_get_km_param_value(const km_stack* set, uint32_t tag, int index);
int km_del_tag(km_stack* set, uint32_t tag);
int km_is_tag_value_exist(const km_stack* set, uint32_t tag, const void* value);
int km_del_tags_by_flag(km_stack* set, uint32_t mask);
int km_add_params(km_stack* dst, const km_stack* src);
KM_PARAM* km_dup_param(const KM_PARAM* param);
km_stack* km_dup_params(const km_stack* set);
int km_mark_hidden_tags(km_stack* set);
