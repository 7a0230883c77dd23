#include "keys/km_key_characteristics.h"

#include <openssl/rand.h>

#include <initializer_list>

#include "km_errors.h"
#include "keys/km_root_of_trust.h"
#include "keys/km_integrity.h"
#include "keys/km_key_blob.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "km_commands.h"
#include "keys/swd_configure.h"

namespace {

constexpr uint32_t kCmdBegin = 8;
constexpr uint32_t kCmdKeyUpgrade = 16;
constexpr size_t kMaxEntropy = 2048;
constexpr uint32_t kBlobStandalone = 0;
constexpr uint32_t kSecretMarker = KM_PARAM_FLAG_TRANSIENT | KM_PARAM_FLAG_HIDDEN;

// Values that bind or steer a key blob; a client never provides them. Associated data would
// become the blob's AAD when sealing, but is never among what opening reads, so a key made with
// it could never be used again.
constexpr uint32_t kTeeOwnTags[] = {
    KM_TAG_ASSOCIATED_DATA,
    KM_TAG_ROOT_OF_TRUST,        KM_TAG_INTEGRITY_STATUS, KM_TAG_EKEY_BLOB_IV,  KM_TAG_EKEY_BLOB_AUTH_TAG,
    KM_TAG_EKEY_BLOB_DO_UPGRADE, KM_TAG_EKEY_BLOB_ENC_VER, KM_TAG_EKEY_BLOB_RAW, KM_TAG_EKEY_BLOB_SALT,
    KM_TAG_EKEY_BLOB_INC_USE_COUNT,
};

// The four version tags of a key with their current values, in the order they are added.
struct version_tag {
    uint32_t tag;
    uint32_t km_ver_lev_t::*current;
    const char* name;
};
constexpr version_tag kVersionTags[] = {
    {KM_TAG_OS_VERSION, &km_ver_lev_t::os_version, "OS_VERSION"},
    {KM_TAG_OS_PATCHLEVEL, &km_ver_lev_t::os_patchlevel, "OS_PATCHLEVEL"},
    {KM_TAG_VENDOR_PATCHLEVEL, &km_ver_lev_t::vendor_patchlevel, "VENDOR_PATCHLEVEL"},
    {KM_TAG_BOOT_PATCHLEVEL, &km_ver_lev_t::boot_patchlevel, "BOOT_PATCHLEVEL"},
};

int km_set_tag_origin(km_stack* set, uint32_t origin) {
    if (origin == KM_ORIGIN_KEEP) return 0;
    int present = km_get_tag(set, KM_TAG_ORIGIN, 0, nullptr);
    if (present != 0) {
        KM_LOGE("%sorigin tag can't be specified by a client");
    } else if (km_add_tag(set, KM_TAG_ORIGIN, &origin, 0) != 1) {
        KM_LOGE("%sCan not add ORIGIN tag to hw_enforced. Returning KM_ERROR_UNKNOWN_ERROR.");
    } else {
        return 0;
    }
    KM_LOGE("%sCan not add ORIGIN tag to hw_enforced");
    return -1;
}

int km_set_tag_blob_usage_req(const km_stack* set) {
    uint32_t usage = 0;
    int count = km_get_tag(set, KM_TAG_BLOB_USAGE_REQUIREMENTS, 0, &usage);
    if (count == 0 || (count == 1 && usage == kBlobStandalone)) return 0;
    KM_LOGE("%sOnly KM_BLOB_STANDALONE value allowed for KM_TAG_BLOB_USAGE_REQUIREMENTS");
    KM_LOGE("%sCan not add BLOB_USAGE_REQUEST tag to hw_enforced");
    return -1;
}

int km_set_key_characteristics(km_stack* set, uint32_t origin) {
    if (km_strip_tee_tags(set) != 0) return -1;
    if (swd_add_rot(set) != 0) {
        KM_LOGE("%sCan not add KM_ROOT_OF_TRUST to hw_enforced");
        return -1;
    }
    if (km_set_tag_origin(set, origin) != 0 || km_set_tag_blob_usage_req(set) != 0) return -1;
    if (km_set_tag_os_version_patch_level(set) != 0) {
        KM_LOGE("%sCan not add OS_VERSION and OS_PATCHLEVEL tag to hw_enforced");
        return -1;
    }
    if (swd_add_integrity_status(set) != 0) {
        KM_LOGE("%sCan not add KM_TAG_INTEGRITY_STATUS tag to hw_enforced");
        return -1;
    }
    return 0;
}

// Copies a request's byte parameter into the deserialization set; 0 or -1.
// The request's values an opening reads, found in one pass over the request's parameters.
enum { kAppData, kAppId };
constexpr uint32_t kRequestValueTags[] = {KM_TAG_APPLICATION_DATA, KM_TAG_APPLICATION_ID};

int copy_request_value(km_stack* set, const km_tag_scan& request, int k) {
    int count = km_scanned_tag(&request, k, nullptr);
    if (count == 0) return 0;
    // A single entry: the one the scan found first.
    const KM_PARAM* p = count == 1 ? request.first[k] : nullptr;
    const km_asn1_string* value = p ? (p->b ? p->b : p->i) : nullptr;
    return value && km_add_tag_str(set, request.tags[k], value, kSecretMarker) == 1 ? 0 : -1;
}

int extract_deserialization_params(const KM_INDATA* in, km_stack* set) {
    uint32_t cmd = km_get_ASN1_INTEGER_u32(in->cmd);
    uint32_t one = 1;
    if (cmd == kCmdKeyUpgrade && km_add_tag(set, KM_TAG_EKEY_BLOB_DO_UPGRADE, &one, kSecretMarker) != 1) {
        KM_LOGE("%sfailed to add KM_TAG_EKEY_BLOB_DO_UPGRADE");
        return -1;
    }
    if (cmd == kCmdBegin && km_add_tag(set, KM_TAG_EKEY_BLOB_INC_USE_COUNT, &one, kSecretMarker) != 1) {
        KM_LOGE("%sfailed to add KM_TAG_EKEY_BLOB_INC_USE_COUNT");
        return -1;
    }
    km_tag_scan request;
    km_scan_tags(in->par, kRequestValueTags, 2, &request);
    if (copy_request_value(set, request, kAppData) != 0 || copy_request_value(set, request, kAppId) != 0) {
        KM_LOGE("%sFailed failed to get app data and id from incoming paramset");
        return -1;
    }
    if (swd_add_rot(set) != 0 || swd_add_integrity_status(set) != 0) {
        KM_LOGE("%sFailed to add integrity or ROT");
        return -1;
    }
    return 0;
}

void response_take_params(KM_OUTDATA* out, km_stack* par) {
    km_param_set_free(out->par);
    out->par = par;
}

}  // namespace

int km_strip_tee_tags(km_stack* set) {
    if (!set) return 0;
    for (uint32_t tag : kTeeOwnTags) {
        if (km_del_tag(set, tag) < 0) return -1;
    }
    return 0;
}

int km_set_tag_os_version_patch_level(km_stack* set) {
    const km_ver_lev_t* v = swd_get_ver_lev();
    for (const version_tag& t : kVersionTags) {
        uint32_t value = v->*t.current;
        if (km_add_tag(set, t.tag, &value, 0) != 1) {
            KM_LOGE("%sCan not add %s tag to hw_enforced. Returning KM_ERROR_UNKNOWN_ERROR.", t.name);
            return KM_ERROR_UNKNOWN_ERROR;
        }
    }
    return 0;
}

int km_pack_key_data(KM_INDATA* in, KM_OUTDATA* out, uint32_t origin, const km_asn1_string* key_material) {
    // The request's parameters become the key's characteristics in the response.
    response_take_params(out, in->par ? in->par : km_sk_new_null());
    in->par = nullptr;
    if (!out->par || km_set_key_characteristics(out->par, origin) != 0) {
        KM_LOGE("%sCant get km_key_characteristics_set");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    KM_KEY_BLOB* key = KM_KEY_BLOB_new();
    if (!key || !key_material || !km_asn1_string_set(key->key, key_material->data, key_material->length)) {
        KM_KEY_BLOB_free(key);
        return KM_ERROR_UNKNOWN_ERROR;
    }
    key->par = out->par;  // shared with the response, not copied
    km_asn1_string* blob = swd_key_serialize(key);
    key->par = nullptr;
    KM_KEY_BLOB_free(key);
    if (!blob) {
        KM_LOGE("%sswd_key_serialize() failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    km_asn1_string_free(out->bin1);
    out->bin1 = blob;
    return 0;
}

namespace {

// The set extract_deserialization_params builds, made of entries that view values which outlive
// it (the request's, the application's root of trust) instead of copies: an opening only reads
// its set, and making and freeing a set of copies cost a begin more than finding a kept opening.
// Nothing of it is allocated and nothing outlives the opening.
class opening_views {
public:
    // False, with nothing logged, where the request is not the usual case (a value given twice
    // or too long, no root of trust yet): extract_deserialization_params then builds and logs.
    bool build(const KM_INDATA* in) {
        set_.items = set_.inline_items;
        set_.cap = KM_SK_INLINE;
        uint32_t cmd = km_get_ASN1_INTEGER_u32(in->cmd);
        if (cmd == kCmdKeyUpgrade) add_word(KM_TAG_EKEY_BLOB_DO_UPGRADE, 1, kSecretMarker);
        if (cmd == kCmdBegin) add_word(KM_TAG_EKEY_BLOB_INC_USE_COUNT, 1, kSecretMarker);
        km_tag_scan request;
        km_scan_tags(in->par, kRequestValueTags, 2, &request);
        for (int k : {kAppData, kAppId}) {
            int count = km_scanned_tag(&request, k, nullptr);
            if (count == 0) continue;
            const KM_PARAM* p = count == 1 ? request.first[k] : nullptr;
            const km_asn1_string* value = p ? (p->b ? p->b : p->i) : nullptr;
            if (!value || value->length > KM_MAX_PARAM_BLOB) return false;
            add_bytes(request.tags[k], value->data, value->length, kSecretMarker);
        }
        const uint8_t* rot = nullptr;
        size_t rot_len = 0;
        if (!swd_key_rot_der(&rot, &rot_len)) return false;
        add_bytes(KM_TAG_ROOT_OF_TRUST, rot, rot_len, KM_PARAM_FLAG_HIDDEN);
        add_word(KM_TAG_INTEGRITY_STATUS, km_get_integrity_status(), KM_PARAM_FLAG_TRANSIENT);
        return true;
    }
    const km_stack* set() const { return &set_; }

private:
    struct entry {
        km_asn1_string tag;
        km_asn1_string value;
        KM_PARAM param;
    };
    entry& next(uint32_t tag, uint32_t flags) {
        entry& e = entries_[set_.num];
        e.tag.type = KM_V_INTEGER;
        km_ASN1_INTEGER_set(&e.tag, tag);
        e.param = {&e.tag, nullptr, nullptr, flags, tag};
        set_.items[set_.num++] = &e.param;
        return e;
    }
    void add_word(uint32_t tag, uint32_t value, uint32_t flags) {
        entry& e = next(tag, flags);
        e.value.type = KM_V_INTEGER;
        km_ASN1_INTEGER_set(&e.value, value);
        e.param.i = &e.value;
    }
    void add_bytes(uint32_t tag, const uint8_t* data, size_t len, uint32_t flags) {
        entry& e = next(tag, flags);
        e.value.type = KM_V_OCTET_STRING;
        // An empty value points at its inline bytes, as a copy of it would.
        e.value.data = len ? const_cast<uint8_t*>(data) : e.value.small;
        e.value.length = len;
        e.value.borrowed = len != 0;
        e.param.b = &e.value;
    }

    static constexpr int kMostEntries = 5;  // a marker, the two request values, root and status
    static_assert(kMostEntries <= KM_SK_INLINE);
    entry entries_[kMostEntries] = {};
    km_stack set_ = {};
};

// Opens the request's blob with what the request adds for opening, through `open`.
template <typename Open>
int open_request_key(const KM_INDATA* in, Open&& open) {
    opening_views views;
    if (views.build(in)) {
        int r = open(views.set());
        if (r != 0) KM_LOGE("%sFailed to deserialize key");
        return r;
    }
    km_stack* set = km_sk_new_null();
    if (!set) {
        KM_LOGE("%sFailed to allocate memory.");
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    if (extract_deserialization_params(in, set) != 0) {
        KM_LOGE("%sFailed to add deserialization params");
        km_param_set_free(set);
        return KM_ERROR_UNKNOWN_ERROR;
    }
    int r = open(set);
    if (r != 0) KM_LOGE("%sFailed to deserialize key");
    km_param_set_free(set);
    return r;
}

}  // namespace

int km_deserialize_key(const KM_INDATA* in, KM_KEY_BLOB** out) {
    return open_request_key(in, [&](const km_stack* set) { return swd_key_deserialize(in->key, set, out); });
}

int km_open_key(const KM_INDATA* in, km_opened_key* out) {
    return open_request_key(in, [&](const km_stack* set) { return swd_key_open(in->key, set, out); });
}

// Command 1.
int32_t swd_add_rng_entropy(const KM_INDATA* in, KM_OUTDATA*) {
    if (in->bin0->length > kMaxEntropy) return KM_ERROR_INVALID_INPUT_LENGTH;
    RAND_seed(in->bin0->data, static_cast<int>(in->bin0->length));
    return 0;
}

// Command 3. The response encoder drops hidden and transient parameters, so the root of trust,
// application id and data, integrity status and the blob's tag are never returned.
int32_t swd_get_key_characteristics(const KM_INDATA* in, KM_OUTDATA* out) {
    KM_KEY_BLOB* key = nullptr;
    int r = km_deserialize_key(in, &key);
    if (r != 0) {
        KM_LOGE("%sDeserialization failed with err %d", r);
        return r;
    }
    response_take_params(out, key->par);
    key->par = nullptr;
    KM_KEY_BLOB_free(key);
    return 0;
}

// Command 16.
int32_t swd_key_upgrade(const KM_INDATA* in, KM_OUTDATA* out) {
    KM_KEY_BLOB* key = nullptr;
    int r = km_deserialize_key(in, &key);
    if (r == KM_ERROR_KEY_REQUIRES_UPGRADE) {
        KM_LOGW("%sSkip upgrade: key does not requires upgrade");
        return 0;
    }
    if (r != 0) {
        KM_LOGE("%sFailed to deserialize key with err: %d", r);
        return r;
    }
    // The dispatcher owns the request and frees it after the handler; its parameters are
    // replaced by the stored key's.
    auto* request = const_cast<KM_INDATA*>(in);
    km_param_set_free(request->par);
    request->par = key->par;
    key->par = nullptr;
    km_asn1_string* material = km_asn1_string_dup(key->key);
    KM_KEY_BLOB_free(key);
    if (!material) {
        KM_LOGE("%scan't duplicate key->key");
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    static const uint32_t kRebound[] = {KM_TAG_OS_VERSION,       KM_TAG_OS_PATCHLEVEL,    KM_TAG_VENDOR_PATCHLEVEL,
                                        KM_TAG_BOOT_PATCHLEVEL,  KM_TAG_INTEGRITY_STATUS, KM_TAG_ROOT_OF_TRUST};
    for (uint32_t tag : kRebound) {
        if (km_del_tag(request->par, tag) < 0) {
            KM_LOGE("%sFailed to delete tag");
            km_asn1_string_cleanse(material);
            km_asn1_string_free(material);
            return KM_ERROR_UNKNOWN_ERROR;
        }
    }
    r = km_pack_key_data(request, out, KM_ORIGIN_KEEP, material);
    km_asn1_string_cleanse(material);
    km_asn1_string_free(material);
    return r;
}
