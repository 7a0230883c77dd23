/*
 * Describes three records as tables of fields, so that shared record code can create, free, decode
 * and encode them without a routine written for each. A table row ties a struct member to its
 * kind, element type and number; the type descriptor adds the struct size and the hooks for
 * creation, release, after decoding and before encoding. The request and response tables point to
 * the parameter descriptor for their sets, so parameter hooks matter to them too.
 */
#include "der/km_records.h"

#include "km_errors.h"
#include "der/km_asn1_util.h"
#include "der/km_record_hooks.h"
#include "log/km_log.h"

namespace {

constexpr int kInt = KM_V_INTEGER;
constexpr int kOct = KM_V_OCTET_STRING;

// Wiping depends on the flag alone, so a parameter has to be marked hidden before it is released.
// The value is taken from `b` when that is present, otherwise from `i`.
void param_on_free(void* rec) {
    auto* p = static_cast<KM_PARAM*>(rec);
    if (!(p->flags & KM_PARAM_FLAG_HIDDEN)) return;
    // A hidden value is secret: its bytes do not outlive the parameter.
    km_asn1_string_cleanse(p->b ? p->b : p->i);
}

// The cast passes the code as a 32-bit unsigned pattern: -1, for instance, would go in as
// 4294967295. The hook returns nothing, so a failed set is only logged.
void outdata_on_new(void* rec) {
    auto* out = static_cast<KM_OUTDATA*>(rec);
    // A response that nobody fills in reports a communication failure.
    if (!km_ASN1_INTEGER_set(out->err, static_cast<uint32_t>(KM_ERROR_SECURE_HW_COMMUNICATION_FAILED))) KM_LOGE("%sASN1_INTEGER_set() failed");
}

// `tag` is required; `i` and `b` are optional and told apart by their numbers, 0 and 1.
const km_field kParamFields[] = {
    KM_FIELD(KM_PARAM, tag, KM_FIELD_VALUE, kInt, nullptr, -1, false, false),
    KM_FIELD(KM_PARAM, i, KM_FIELD_VALUE, kInt, nullptr, 0, false, true),
    KM_FIELD(KM_PARAM, b, KM_FIELD_VALUE, kOct, nullptr, 1, false, true),
};

}  // namespace

// The literal 3 is the row count of the table and must change with it; the same holds for 14 and
// 10 below.
const km_record_type KM_PARAM_type = {"KM_PARAM", sizeof(KM_PARAM), kParamFields, 3, nullptr, param_on_free,
                                      km_param_after_decode, nullptr, false};

namespace {

// Numbers jump from 6 for `key` to 8 for `par`. Closing the gap would renumber the last three
// fields.
const km_field kInFields[] = {
    KM_FIELD(KM_INDATA, ver, KM_FIELD_VALUE, kInt, nullptr, -1, false, false),
    KM_FIELD(KM_INDATA, km_ver, KM_FIELD_VALUE, kInt, nullptr, -1, false, false),
    KM_FIELD(KM_INDATA, cmd, KM_FIELD_VALUE, kInt, nullptr, -1, false, false),
    KM_FIELD(KM_INDATA, pid, KM_FIELD_VALUE, kInt, nullptr, -1, false, false),
    KM_FIELD(KM_INDATA, int0, KM_FIELD_VALUE, kInt, nullptr, 0, false, true),
    KM_FIELD(KM_INDATA, long0, KM_FIELD_VALUE, kInt, nullptr, 1, false, true),
    KM_FIELD(KM_INDATA, long1, KM_FIELD_VALUE, kInt, nullptr, 2, false, true),
    KM_FIELD(KM_INDATA, bin0, KM_FIELD_VALUE, kOct, nullptr, 3, false, true),
    KM_FIELD(KM_INDATA, bin1, KM_FIELD_VALUE, kOct, nullptr, 4, false, true),
    KM_FIELD(KM_INDATA, bin2, KM_FIELD_VALUE, kOct, nullptr, 5, false, true),
    KM_FIELD(KM_INDATA, key, KM_FIELD_VALUE, kOct, nullptr, 6, false, true),
    KM_FIELD(KM_INDATA, par, KM_FIELD_SET_OF, 0, &KM_PARAM_type, 8, false, true),
    KM_FIELD(KM_INDATA, ak_par, KM_FIELD_SET_OF, 0, &KM_PARAM_type, 9, false, true),
    KM_FIELD(KM_INDATA, sk_bin, KM_FIELD_SEQ_OF, kOct, nullptr, 10, true, true),
};

// Numbered independently of the request: `bin0` is 2 here but 3 there, because a response has no
// `long1`.
const km_field kOutFields[] = {
    KM_FIELD(KM_OUTDATA, ver, KM_FIELD_VALUE, kInt, nullptr, -1, false, false),
    KM_FIELD(KM_OUTDATA, cmd, KM_FIELD_VALUE, kInt, nullptr, -1, false, false),
    KM_FIELD(KM_OUTDATA, pid, KM_FIELD_VALUE, kInt, nullptr, -1, false, false),
    KM_FIELD(KM_OUTDATA, err, KM_FIELD_VALUE, kInt, nullptr, -1, false, false),
    KM_FIELD(KM_OUTDATA, int0, KM_FIELD_VALUE, kInt, nullptr, 0, false, true),
    KM_FIELD(KM_OUTDATA, long0, KM_FIELD_VALUE, kInt, nullptr, 1, false, true),
    KM_FIELD(KM_OUTDATA, bin0, KM_FIELD_VALUE, kOct, nullptr, 2, false, true),
    KM_FIELD(KM_OUTDATA, bin1, KM_FIELD_VALUE, kOct, nullptr, 3, false, true),
    KM_FIELD(KM_OUTDATA, par, KM_FIELD_SET_OF, 0, &KM_PARAM_type, 4, false, true),
    KM_FIELD(KM_OUTDATA, log, KM_FIELD_SEQ_OF, kOct, nullptr, 5, true, true),
};

}  // namespace

// `pid`, like every required integer, is created as 0.
const km_record_type KM_INDATA_type = {
    "KM_INDATA", sizeof(KM_INDATA), kInFields, 14, nullptr, nullptr, km_indata_after_decode, nullptr, false};
const km_record_type KM_OUTDATA_type = {"KM_OUTDATA", sizeof(KM_OUTDATA), kOutFields, 10, outdata_on_new,
                                        nullptr, nullptr, km_outdata_before_encode, false};

KM_IMPLEMENT_RECORD(KM_PARAM)
KM_IMPLEMENT_RECORD(KM_INDATA)
KM_IMPLEMENT_RECORD(KM_OUTDATA)

void km_param_set_free(km_stack* set) {
    // A null set is accepted. The parameters go first, since the loop still reads them through the
    // set.
    if (!set) return;
    for (int i = 0; i < set->num; i++) KM_PARAM_free(static_cast<KM_PARAM*>(set->items[i]));
    km_sk_free(set);
}
