// The parameter-set library: ordered lists of KM_PARAM records, one tag and one value each.
//
// Values go in and out in the in-memory form of their type: uint32_t for ENUM, ENUM_REP, UINT
// and UINT_REP; uint64_t for ULONG, DATE and ULONG_REP; one byte (non-zero true) for BOOL;
// km_blob in and km_bytes out for BIGNUM and BYTES.
#pragma once

#include <cstddef>
#include <cstdint>

#include "params/km_tags.h"
#include "der/km_asn1_util.h"
#include "der/km_records.h"

constexpr size_t KM_MAX_PARAM_BLOB = 12288;

bool km_tag_repeatable(uint32_t tag);
// The tag of a parameter, or 0 when it cannot be read. Lookups read the tag of every parameter
// of a set: the tag decoded when the parameter was made is read in place, and only a parameter
// without one takes the call that decodes it.
uint32_t km_param_tag_decode(const KM_PARAM* param);
inline uint32_t km_param_tag(const KM_PARAM* param) {
    return param && param->number != 0 ? param->number : km_param_tag_decode(param);
}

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
constexpr int KM_MAX_TAG_READS = 12;
// Reads up to KM_MAX_TAG_READS different tags in one pass over the set. Results, values and log
// lines are those of km_get_tag called for each read in turn; -1 when the reads cannot be served.
int km_get_tags(const km_stack* set, km_tag_read* reads, int n);

// One pass over a set for up to KM_MAX_TAG_READS different tags, whose lookups are settled
// afterwards one at a time by km_scanned_tag, in whatever order and number the caller reaches
// them: a caller that stops at its first failed check settles no more than it would have read.
struct km_tag_scan {
    const uint32_t* tags;
    int n;
    int count[KM_MAX_TAG_READS];
    // The first entry of a tag and where it stands in the set; set only where count[k] > 0.
    const KM_PARAM* first[KM_MAX_TAG_READS];
    int first_index[KM_MAX_TAG_READS];
    bool unreadable;  // an entry without a readable tag ends every lookup there
};
// Scans `set` (which must outlive the scan, unchanged) for `tags`; logs nothing. -1 when the
// tags cannot be served (too many, or one twice).
int km_scan_tags(const km_stack* set, const uint32_t* tags, int n, km_tag_scan* scan);
// What km_get_tag(set, tags[k], 0, out) returns, with its value and its log lines.
int km_scanned_tag(const km_tag_scan* scan, int k, void* out);
// What km_is_tag_value_exist(set, tags[k], value) returns, with its log lines, for the `set`
// that was scanned: the values are compared from the tag's first entry, which the scan found.
int km_scanned_value_exists(const km_tag_scan* scan, const km_stack* set, int k, const void* value);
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
