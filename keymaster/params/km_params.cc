#include "params/km_params.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "log/km_log.h"

namespace {

// Secret values of requests and key blobs: marked hidden when decoded.
constexpr uint32_t kHiddenTags[] = {
    KM_TAG_APPLICATION_ID,         KM_TAG_APPLICATION_DATA,         KM_TAG_ROOT_OF_TRUST,
    KM_TAG_ATTESTATION_ID_BRAND,   KM_TAG_ATTESTATION_ID_DEVICE,    KM_TAG_ATTESTATION_ID_PRODUCT,
    KM_TAG_ATTESTATION_ID_SERIAL,  KM_TAG_ATTESTATION_ID_IMEI,      KM_TAG_ATTESTATION_ID_MEID,
    KM_TAG_ATTESTATION_ID_MANUFACTURER, KM_TAG_ATTESTATION_ID_MODEL, KM_TAG_ASSOCIATED_DATA,
    KM_TAG_NONCE,                  KM_TAG_CONFIRMATION_TOKEN,       KM_TAG_HIDDEN_VENDOR_BYTES,
    KM_TAG_RESET_SINCE_ID_ROTATION, KM_TAG_MAC_LENGTH,
};

// One bit per hidden tag (by the tag's low bits): every request's parameters are marked, and most
// of them are passed over on the bit alone.
constexpr uint64_t hidden_bits() {
    uint64_t bits = 0;
    for (uint32_t t : kHiddenTags) bits |= uint64_t{1} << (t & 63);
    return bits;
}
constexpr uint64_t kHiddenBits = hidden_bits();

bool is_hidden_tag(uint32_t tag) {
    if (!(kHiddenBits & (uint64_t{1} << (tag & 63)))) return false;
    for (uint32_t t : kHiddenTags) {
        if (t == tag) return true;
    }
    return false;
}

bool is_32bit_type(uint32_t type) { return type >= KM_ENUM && type <= KM_UINT_REP; }
bool is_64bit_type(uint32_t type) { return type == KM_ULONG || type == KM_DATE || type == KM_ULONG_REP; }
bool is_bytes_type(uint32_t type) { return type == KM_BIGNUM || type == KM_BYTES; }

constexpr size_t kCopyRoom = 8;

// A parameter record whose fields are all left empty. KM_PARAM_new makes a tag value of 0 that
// a new entry or a copy would only overwrite; each of them makes its own values instead. The
// record is the same size and is released by KM_PARAM_free like any other.
const km_record_type kBareParamType = {"KM_PARAM", sizeof(KM_PARAM), nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                       false};

KM_PARAM* new_bare_param() { return static_cast<KM_PARAM*>(km_record_new(&kBareParamType)); }

// An empty list with room for `n` items, so that filling it never grows it. The room is the
// list's own (freed by km_sk_free); a set copy would otherwise grow it up to three times.
km_stack* new_stack_with_room(size_t n) {
    km_stack* sk = km_sk_new_null();
    if (!sk || n == 0 || n > INT_MAX) return sk;
    sk->items = static_cast<void**>(malloc(sizeof(void*) * n));
    sk->cap = sk->items ? static_cast<int>(n) : 0;
    return sk;
}

// Callers index within km_sk_num(set) of a set they hold, so the item is read directly.
KM_PARAM* param_at(const km_stack* set, int i) { return static_cast<KM_PARAM*>(set->items[i]); }

// The tag of a parameter, from the value decoded when it was made where there is one: lookups
// read the tag of every parameter of a set.
uint32_t tag_of(const KM_PARAM* p) { return p && p->number != 0 ? p->number : km_param_tag(p); }

// asn1_get_uint32 for a well-formed value of one to four bytes, read in place: tags and most
// values are. Anything else takes asn1_get_uint32 itself and its log line.
int get_uint32(const km_asn1_string* s, uint32_t* out) {
    if (km_asn1_is_integer(s) && s->data && s->length > 0 && s->length <= 4) {
        auto v = static_cast<uint32_t>(km_be_word(s->data, s->length));
        *out = s->type == KM_V_NEG_INTEGER ? 0u - v : v;
        return 0;
    }
    return asn1_get_uint32(s, out);
}

// Builds the encoded value of a tag from its in-memory form.
km_asn1_string* make_value(uint32_t tag, const void* value) {
    uint32_t type = km_tag_type_of(tag);
    if (is_32bit_type(type)) return km_set_ASN1_INTEGER(*static_cast<const uint32_t*>(value));
    if (type == KM_BOOL) return km_set_ASN1_INTEGER(*static_cast<const uint8_t*>(value) ? 1 : 0);
    if (is_64bit_type(type)) return km_set_ASN1_INTEGER_u64(*static_cast<const uint64_t*>(value));
    if (is_bytes_type(type)) {
        auto* blob = static_cast<const km_blob*>(value);
        if (blob->len > KM_MAX_PARAM_BLOB) {
            KM_LOGE("%sblob too long: %u > %d", static_cast<unsigned>(blob->len), static_cast<int>(KM_MAX_PARAM_BLOB));
            return nullptr;
        }
        km_asn1_string* s = km_asn1_string_new(KM_V_OCTET_STRING);
        if (s && !km_asn1_string_set(s, blob->data, blob->len)) {
            km_asn1_string_free(s);
            s = nullptr;
        }
        return s;
    }
    return nullptr;
}

// Copies a byte value out: into the caller's buffer within its capacity, or into a new one.
int read_bytes(const km_asn1_string* v, uint32_t tag, km_bytes* o) {
    if ((o->len != 0 || o->data != nullptr) && v->length > o->len) {
        // A caller buffer without a capacity is refused too: nothing is written past it.
        KM_LOGE("%serror: overflow: try to write %d bytes in %u buffer for %s tag", static_cast<int>(v->length),
                static_cast<unsigned>(o->len), km_tag_to_str(tag));
        return -1;
    }
    if (v->length == 0) {
        o->len = 0;
        return 0;
    }
    if (!o->data) {
        o->data = static_cast<uint8_t*>(malloc(v->length));
        if (!o->data) {
            KM_LOGE("%sinvalid tag or value");
            return -1;
        }
    }
    memcpy(o->data, v->data, v->length);
    o->len = v->length;
    return 0;
}

// Converts a parameter's value into the caller's in-memory form: the byte string for byte
// types, the integer for all others.
int read_value(const KM_PARAM* p, uint32_t tag, void* out) {
    if (!p->b && !p->i) {
        KM_LOGE("%serror: no appropriate data in KM_PARAM");
        return -1;
    }
    uint32_t type = km_tag_type_of(tag);
    bool ok = false;
    if (is_bytes_type(type)) {
        if (p->b) return read_bytes(p->b, tag, static_cast<km_bytes*>(out));
    } else if (is_32bit_type(type)) {
        ok = get_uint32(p->i, static_cast<uint32_t*>(out)) == 0;
    } else if (type == KM_BOOL) {
        uint32_t b = 2;
        ok = get_uint32(p->i, &b) == 0 && b <= 1;
        if (ok) *static_cast<uint8_t*>(out) = static_cast<uint8_t>(b);
    } else if (is_64bit_type(type)) {
        auto* o = static_cast<uint64_t*>(out);
        *o = 0;
        ok = km_get_ASN1_INTEGER_u64(p->i, o) == 0;
    }
    if (!ok) {
        KM_LOGE("%sinvalid tag or value");
        return -1;
    }
    return 0;
}

}  // namespace

bool km_tag_repeatable(uint32_t tag) {
    uint32_t type = km_tag_type_of(tag);
    return type == KM_ENUM_REP || type == KM_UINT_REP || type == KM_ULONG_REP;
}

uint32_t km_param_tag_decode(const KM_PARAM* param) {
    if (param && param->number != 0) return param->number;
    uint32_t tag = 0;
    if (!param || get_uint32(param->tag, &tag) != 0) return 0;
    return tag;
}

int km_add_tag(km_stack* set, uint32_t tag, const void* value, uint32_t flags) {
    if (!set || !value) {
        KM_LOGE("%sNo value (%p) or no par (%p)", value, static_cast<void*>(set));
        return -1;
    }
    int count = km_get_tag(set, tag, 0, nullptr);
    if (count < 0) return -1;
    if (!km_tag_repeatable(tag) && count > 0) {
        KM_LOGW("%sskip: non repetable tag already exists with different value: %s", km_tag_to_str(tag));
        return 0;
    }
    km_asn1_string* v = make_value(tag, value);
    if (!v) {
        KM_LOGE("%sinvalid tag: 0x%08x or something going wrong", tag);
        return -1;
    }
    KM_PARAM* p = new_bare_param();
    if (!p) {
        KM_LOGE("%sKM_PARAM_new() failed");
        km_asn1_string_free(v);
        return -1;
    }
    p->tag = km_asn1_string_new(KM_V_INTEGER);
    if (!p->tag || !km_ASN1_INTEGER_set(p->tag, tag)) {
        KM_LOGE("%sASN1_INTEGER_set() failed");
        km_asn1_string_free(v);
        KM_PARAM_free(p);
        return -1;
    }
    p->number = tag;
    if (is_bytes_type(km_tag_type_of(tag))) {
        p->b = v;
    } else {
        p->i = v;
    }
    p->flags = flags;
    if (!km_sk_push(set, p)) {
        KM_LOGE("%ssk_KM_PARAM_push() failed");
        KM_PARAM_free(p);
        return -1;
    }
    return 1;
}

int km_add_tag_str(km_stack* set, uint32_t tag, const km_asn1_string* value, uint32_t flags) {
    if (!value) return km_add_tag(set, tag, nullptr, flags);
    km_blob blob = {value->data, value->length};
    return km_add_tag(set, tag, &blob, flags);
}

namespace {

// The lines of a failed lookup, written under km_get_tag's name for every caller.
#define KM_GET_TAG_LOGE(fmt, ...) \
    km_log_write(KM_LOG_ERR, fmt, km_log_prefix(KM_LOG_ERR, "km_get_tag", __LINE__) __VA_OPT__(, ) __VA_ARGS__)

uint64_t tag_bit(uint32_t tag) { return uint64_t{1} << (tag & 63); }

void log_unreadable_tag() { KM_GET_TAG_LOGE("%sASN1_INTEGER_get_uint32() failed"); }

void log_repeated(uint32_t tag) {
    KM_GET_TAG_LOGE("%serror: multiple non repetable tag: %s", km_tag_to_str(tag));
}

// True, with its line, when more than one entry of a tag that must be single was found. Every
// lookup ends here, nearly all with one entry at most: that test is made in the caller.
inline bool refuse_repeated(uint32_t tag, int count) {
    if (count < 2 || km_tag_repeatable(tag)) return false;
    log_repeated(tag);
    return true;
}

// The bodies of km_scan_tags and km_scanned_tag, shared with km_get_tags, which runs both in one.
int scan_set(const km_stack* set, const uint32_t* tags, int n, km_tag_scan* scan) {
    if (n < 0 || n > KM_MAX_TAG_READS) return -1;
    // One bit per scanned tag: most entries of a set are none of them and are passed over by it.
    uint64_t wanted = 0;
    for (int k = 0; k < n; k++) {
        uint64_t bit = tag_bit(tags[k]);
        for (int j = 0; (wanted & bit) && j < k; j++) {
            if (tags[j] == tags[k]) return -1;
        }
        wanted |= bit;
    }
    scan->tags = tags;
    scan->n = n;
    scan->unreadable = false;
    memset(scan->count, 0, sizeof(scan->count));
    const int entries = set ? set->num : 0;
    for (int i = 0; i < entries; i++) {
        const KM_PARAM* p = param_at(set, i);
        uint32_t t = tag_of(p);
        if (t == 0) {
            scan->unreadable = true;
            break;
        }
        if (!(wanted & tag_bit(t))) continue;
        for (int k = 0; k < n; k++) {
            if (t != tags[k]) continue;
            if (scan->count[k]++ == 0) {
                scan->first[k] = p;
                scan->first_index[k] = i;
            }
            break;
        }
    }
    return 0;
}

// settle for a byte value, read as km_get_tag reads it: a buffer made for a lookup that then
// fails is released.
int settle_bytes(const km_tag_scan* scan, int k, km_bytes* out) {
    uint32_t tag = scan->tags[k];
    const bool allocated_before = out->data != nullptr;
    if (scan->count[k] > 0 && read_value(scan->first[k], tag, out) != 0) return -1;
    if (scan->unreadable) {
        log_unreadable_tag();
        return -1;
    }
    if (refuse_repeated(tag, scan->count[k])) {
        if (!allocated_before && out->data) {
            // The caller gets no buffer from a failed read.
            free(out->data);
            *out = {nullptr, 0};
        }
        return -1;
    }
    return scan->count[k];
}

int settle(const km_tag_scan* scan, int k, void* out) {
    // Settled as km_get_tag settles it: the first value is read where it came before the
    // unreadable entry, then the unreadable entry or a repeated single tag fails the lookup.
    uint32_t tag = scan->tags[k];
    if (out && is_bytes_type(km_tag_type_of(tag))) return settle_bytes(scan, k, static_cast<km_bytes*>(out));
    if (out && scan->count[k] > 0 && read_value(scan->first[k], tag, out) != 0) return -1;
    if (scan->unreadable) {
        log_unreadable_tag();
        return -1;
    }
    return refuse_repeated(tag, scan->count[k]) ? -1 : scan->count[k];
}

}  // namespace

int km_scan_tags(const km_stack* set, const uint32_t* tags, int n, km_tag_scan* scan) {
    return scan_set(set, tags, n, scan);
}

int km_scanned_tag(const km_tag_scan* scan, int k, void* out) { return settle(scan, k, out); }

int km_get_tags(const km_stack* set, km_tag_read* reads, int n) {
    if (n < 0 || n > KM_MAX_TAG_READS) return -1;
    uint32_t tags[KM_MAX_TAG_READS] = {};
    for (int k = 0; k < n; k++) {
        if (reads[k].out && is_bytes_type(km_tag_type_of(reads[k].tag))) return -1;
        tags[k] = reads[k].tag;
    }
    km_tag_scan scan;
    if (scan_set(set, tags, n, &scan) != 0) return -1;
    for (int k = 0; k < n; k++) reads[k].result = settle(&scan, k, reads[k].out);
    return 0;
}

namespace {

// km_get_tag without a value to read: most lookups only ask whether a tag is there. `first`
// receives the index of the tag's first entry, where a caller that goes on to read the entries
// starts.
int count_tag(const km_stack* set, uint32_t tag, int* first) {
    int count = 0;
    const int n = set->num;
    void* const* items = set->items;
    for (int i = 0; i < n; i++) {
        uint32_t t = tag_of(static_cast<const KM_PARAM*>(items[i]));
        if (t == 0) {
            log_unreadable_tag();
            return -1;
        }
        if (t == tag && count++ == 0) *first = i;
    }
    return refuse_repeated(tag, count) ? -1 : count;
}

int count_tag(const km_stack* set, uint32_t tag) {
    int first = 0;
    return count_tag(set, tag, &first);
}

}  // namespace

int km_get_tag(const km_stack* set, uint32_t tag, int index, void* out) {
    if (!set) return 0;
    if (!out) return count_tag(set, tag);
    int count = 0;
    bool allocated_before = out && is_bytes_type(km_tag_type_of(tag)) && static_cast<km_bytes*>(out)->data;
    bool allocated = false;
    const int n = set->num;
    for (int i = 0; i < n; i++) {
        const KM_PARAM* p = param_at(set, i);
        uint32_t t = tag_of(p);
        if (t == 0) {
            log_unreadable_tag();
            return -1;
        }
        if (t != tag) continue;
        if (out && count == index) {
            if (read_value(p, tag, out) != 0) return -1;
            if (is_bytes_type(km_tag_type_of(tag)) && !allocated_before) {
                allocated = static_cast<km_bytes*>(out)->data != nullptr;
            }
        }
        count++;
    }
    if (refuse_repeated(tag, count)) {
        if (allocated) {
            // The caller gets no buffer from a failed read.
            auto* bytes = static_cast<km_bytes*>(out);
            free(bytes->data);
            *bytes = {nullptr, 0};
        }
        return -1;
    }
    return count;
}

int km_get_tag_str(const km_stack* set, uint32_t tag, int index, km_asn1_string* out) {
    if (!out || !out->data || out->length == 0) return -1;
    km_bytes bytes = {out->data, out->length};
    int r = km_get_tag(set, tag, index, &bytes);
    if (r > index) out->length = bytes.len;
    return r;
}

KM_PARAM* km_get_km_param(const km_stack* set, uint32_t tag, int index) {
    if (!set) return nullptr;
    KM_PARAM* found = nullptr;
    int count = 0;
    const int n = set->num;
    for (int i = 0; i < n; i++) {
        KM_PARAM* p = param_at(set, i);
        uint32_t t = tag_of(p);
        if (t == 0) return nullptr;
        if (t != tag) continue;
        if (count == index) found = p;
        count++;
    }
    if (!km_tag_repeatable(tag) && count >= 2) {
        KM_LOGE("%serror: multiple non repetable tag: %s", km_tag_to_str(tag));
        return nullptr;
    }
    return found;
}

km_asn1_string* km_get_km_param_value(const km_stack* set, uint32_t tag, int index) {
    KM_PARAM* p = km_get_km_param(set, tag, index);
    if (!p) return nullptr;
    return p->b ? p->b : p->i;
}

int km_del_tag(km_stack* set, uint32_t tag) {
    if (!set) return -1;
    for (int i = 0; i < km_sk_num(set);) {
        KM_PARAM* p = param_at(set, i);
        uint32_t t = km_param_tag(p);
        if (t == 0) return -1;
        if (t != tag) {
            i++;
            continue;
        }
        KM_PARAM* removed = static_cast<KM_PARAM*>(km_sk_delete(set, i));
        if (!removed) {
            KM_LOGE("%ssk_KM_PARAM_delete() failed");
            return -1;
        }
        KM_PARAM_free(removed);
    }
    return km_sk_num(set);
}

namespace {

// Whether an entry of `tag` from the set's `first` entry on holds `value`: 1, 0, or -1 when a
// value cannot be read. The line of a failed read is written under km_is_tag_value_exist's name
// for every caller, whether the tag's entries were counted or scanned.
int value_among(const km_stack* set, uint32_t tag, int first, const void* value) {
    // The entries of the tag compared in order, from the first one the count or scan found.
    uint32_t type = km_tag_type_of(tag);
    const int n = set->num;  // the set is only read here
    for (int i = first; i < n; i++) {
        const KM_PARAM* p = param_at(set, i);
        if (tag_of(p) != tag) continue;
        bool equal = false;
        int r;
        if (is_bytes_type(type)) {
            km_bytes got = {nullptr, 0};
            r = read_value(p, tag, &got);
            auto* want = static_cast<const km_blob*>(value);
            equal = r >= 0 && got.len == want->len && (got.len == 0 || memcmp(got.data, want->data, got.len) == 0);
            free(got.data);
        } else if (is_64bit_type(type)) {
            uint64_t got = 0;
            r = read_value(p, tag, &got);
            equal = r >= 0 && memcmp(&got, value, sizeof(got)) == 0;
        } else if (type == KM_BOOL) {
            uint8_t got = 0;
            r = read_value(p, tag, &got);
            equal = r >= 0 && got == (*static_cast<const uint8_t*>(value) ? 1 : 0);
        } else {
            uint32_t got = 0;
            r = read_value(p, tag, &got);
            equal = r >= 0 && got == *static_cast<const uint32_t*>(value);
        }
        if (r < 0) {
            km_log_write(KM_LOG_ERR, "%sfailed", km_log_prefix(KM_LOG_ERR, "km_is_tag_value_exist", __LINE__));
            return -1;
        }
        if (equal) return 1;
    }
    return 0;
}

}  // namespace

int km_is_tag_value_exist(const km_stack* set, uint32_t tag, const void* value) {
    if (!set) return 0;
    int first = 0;
    int count = count_tag(set, tag, &first);
    if (count <= 0) return count;
    return value_among(set, tag, first, value);
}

int km_scanned_value_exists(const km_tag_scan* scan, const km_stack* set, int k, const void* value) {
    // Settled as the count of km_is_tag_value_exist settles: an unreadable entry or a repeated
    // single tag fails it with the same line; an absent set scanned as empty.
    int count = settle(scan, k, nullptr);
    if (count <= 0) return count;
    return value_among(set, scan->tags[k], scan->first_index[k], value);
}

int km_del_tags_by_flag(km_stack* set, uint32_t mask) {
    if (!set) return -1;
    for (int i = 0; i < km_sk_num(set);) {
        KM_PARAM* p = param_at(set, i);
        if (!p) return -1;
        if (!(p->flags & mask)) {
            i++;
            continue;
        }
        KM_PARAM_free(static_cast<KM_PARAM*>(km_sk_delete(set, i)));
    }
    return 0;
}

int km_add_params(km_stack* dst, const km_stack* src) {
    if (!dst || !src) return -1;
    for (int i = 0; i < km_sk_num(src); i++) {
        const KM_PARAM* p = param_at(src, i);
        uint32_t tag = km_param_tag(p);
        if (tag == 0) return -1;
        if (!km_tag_repeatable(tag)) {
            int in_dst = km_get_tag(dst, tag, 0, nullptr);
            int in_src = km_get_tag(src, tag, 0, nullptr);
            if (in_dst < 0 || in_src < 0 || (in_dst > 0 && in_src > 0)) {
                KM_LOGE("%serror: tag %s already exists", km_tag_to_str(tag));
                return -1;
            }
        }
        KM_PARAM* copy = km_dup_param(p);
        if (!copy || !km_sk_push(dst, copy)) {
            KM_PARAM_free(copy);
            return -1;
        }
    }
    return 0;
}

KM_PARAM* km_dup_param(const KM_PARAM* param) {
    uint32_t tag = km_param_tag(param);
    if (tag == 0) return nullptr;
    KM_PARAM* copy = new_bare_param();
    if (!copy) return nullptr;
    copy->tag = km_asn1_string_dup(param->tag);
    copy->i = param->i ? km_asn1_string_dup(param->i) : nullptr;
    copy->b = param->b ? km_asn1_string_dup(param->b) : nullptr;
    copy->flags = param->flags;
    copy->number = tag;
    if (!copy->tag || (param->i && !copy->i) || (param->b && !copy->b)) {
        KM_PARAM_free(copy);
        return nullptr;
    }
    return copy;
}

km_stack* km_dup_params(const km_stack* set) {
    if (!set) return nullptr;
    // Copies are mostly added to: an operation appends up to five entries to the client's, a
    // key's usage record two. The copy takes room for a few more than it holds.
    const int n = set->num;
    km_stack* copy = new_stack_with_room(static_cast<size_t>(n) + kCopyRoom);
    if (!copy) return nullptr;
    // The room taken holds every entry: each is placed directly, with no test for growth.
    const bool room = copy->cap >= n;
    for (int i = 0; i < n; i++) {
        KM_PARAM* p = km_dup_param(param_at(set, i));
        if (p && room) {
            copy->items[copy->num++] = p;
        } else if (!p || !km_sk_push(copy, p)) {
            KM_PARAM_free(p);
            km_param_set_free(copy);
            return nullptr;
        }
    }
    return copy;
}

int km_mark_hidden_tags(km_stack* set) {
    const int n = km_sk_num(set);  // marking leaves the set as it is
    for (int i = 0; i < n; i++) {
        KM_PARAM* p = param_at(set, i);
        uint32_t tag = tag_of(p);
        if (tag == 0) return -1;
        if (is_hidden_tag(tag)) p->flags |= KM_PARAM_FLAG_HIDDEN;
    }
    return 0;
}
