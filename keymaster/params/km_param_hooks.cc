#include "der/km_record_hooks.h"

#include "der/km_records.h"
#include "log/km_log.h"
#include "params/km_params.h"

// Lookups read the tag of every parameter of a set, so it is decoded once here.
int km_param_after_decode(void* rec) {
    auto* p = static_cast<KM_PARAM*>(rec);
    p->number = km_param_tag(p);
    return 0;
}

namespace {

// The hooks' own names head their log lines, as they did when the record types held them.
int indata_after_decode(void* rec) {
    auto* in = static_cast<KM_INDATA*>(rec);
    if (in->par && km_mark_hidden_tags(in->par) != 0) {
        KM_LOGE("%skm_mark_hidden_tags() failed");
        return -1;
    }
    return 0;
}

int outdata_before_encode(void* rec) {
    auto* out = static_cast<KM_OUTDATA*>(rec);
    if (out->par && km_del_tags_by_flag(out->par, KM_PARAM_FLAG_TRANSIENT | KM_PARAM_FLAG_HIDDEN) != 0) {
        KM_LOGE("%skm_del_tags_by_flag() failed");
        return -1;
    }
    return 0;
}

}  // namespace

int km_indata_after_decode(void* rec) { return indata_after_decode(rec); }

int km_outdata_before_encode(void* rec) { return outdata_before_encode(rec); }
