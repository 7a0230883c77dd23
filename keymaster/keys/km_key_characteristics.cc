#include "keys/km_key_characteristics.h"

#include <openssl/rand.h>

#include "km_errors.h"
#include "attestation/km_root_of_trust.h"
#include "keys/km_integrity.h"
#include "keys/km_key_blob.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "shell/swd_handlers.h"
#include "tee/swd_configure.h"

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

// Logs every key level above the current one; true when there is any. A greater OS version
// alone does not count during upgrade while the current OS version is 0.
bool log_newer_levels(const uint32_t key[4], const km_ver_lev_t* v, bool upgrade) {
    bool newer = false;
    const uint32_t current[4] = {v->os_version, v->os_patchlevel, v->vendor_patchlevel, v->boot_patchlevel};
    // Logged in the order os_patchlevel, os_version, vendor, boot.
    static const int kOrder[4] = {1, 0, 2, 3};
    for (int i : kOrder) {
        if (key[i] <= current[i]) continue;
        if (i == 0 && upgrade && v->os_version == 0) continue;
        newer = true;
        switch (i) {
            case 1:
                KM_LOGE("%skey_os_patchlevel(%u) > vl->os_patchlevel(%u)", key[i], current[i]);
                break;
            case 0:
                KM_LOGE("%skey_os_version(%u) > vl->os_version(%u)", key[i], current[i]);
                break;
            case 2:
                KM_LOGE("%skey_vendor_patchlevel(%u) > vl->vendor_patchlevel(%u)", key[i], current[i]);
                break;
            default:
                KM_LOGE("%skey_boot_patchlevel(%u) > vl->boot_patchlevel(%u)", key[i], current[i]);
                break;
        }
    }
    return newer;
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

// Opens the request's blob with what the request adds for opening, through `open`.
template <typename Open>
int open_request_key(const KM_INDATA* in, Open&& open) {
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

namespace {

constexpr uint32_t kKeyLevelTags[4] = {KM_TAG_OS_VERSION, KM_TAG_OS_PATCHLEVEL, KM_TAG_VENDOR_PATCHLEVEL,
                                       KM_TAG_BOOT_PATCHLEVEL};

// The version check, with the key's levels read from `key_params` or, when `known` is given, read
// before. Every entry point shares this one body under the check's name, so that each log line
// reads the same whichever way the levels came.
int km_check_key_os_version_patchlevels(const km_stack* key_params, const km_key_levels* known,
                                        const km_stack* deser_params) {
    km_key_levels levels = known ? *known : km_key_levels{};
    uint32_t upgrade = 0;
    if ((!known && (km_get_tag(key_params, KM_TAG_OS_VERSION, 0, &levels.level[0]) != 1 ||
                    km_get_tag(key_params, KM_TAG_OS_PATCHLEVEL, 0, &levels.level[1]) != 1)) ||
        km_get_tag(deser_params, KM_TAG_EKEY_BLOB_DO_UPGRADE, 0, &upgrade) < 0) {
        KM_LOGE("%sCannot get OS_PATCHLEVEL/OS_VERSION/DO_UPGRADE tag");
        return KM_ERROR_INVALID_KEY_BLOB;
    }
    if (!known) {
        // Both levels are always read: one pass over the key's parameters serves them.
        km_tag_read reads[] = {{KM_TAG_VENDOR_PATCHLEVEL, &levels.level[2], 0},
                               {KM_TAG_BOOT_PATCHLEVEL, &levels.level[3], 0}};
        km_get_tags(key_params, reads, 2);
        levels.vendor = reads[0].result;
        levels.boot = reads[1].result;
    }
    if (levels.vendor < 0 || levels.boot < 0 || (upgrade == 0 && (levels.vendor == 0 || levels.boot == 0))) {
        KM_LOGE("%sCannot get VENDOR_PATCHLEVEL/BOOT_PATCHLEVEL tag");
        return KM_ERROR_KEY_REQUIRES_UPGRADE;
    }
    const uint32_t* key = levels.level;
    const km_ver_lev_t* v = swd_get_ver_lev();
    bool older = key[1] < v->os_patchlevel || key[0] < v->os_version || key[2] < v->vendor_patchlevel ||
                 key[3] < v->boot_patchlevel;
    if (upgrade == 0) {
        if (older) return KM_ERROR_KEY_REQUIRES_UPGRADE;
        return log_newer_levels(key, v, false) ? KM_ERROR_INVALID_KEY_BLOB : 0;
    }
    if (log_newer_levels(key, v, true)) return KM_ERROR_INVALID_ARGUMENT;
    return older ? 0 : KM_ERROR_KEY_REQUIRES_UPGRADE;
}

}  // namespace

int km_check_key_os_version_patchlevels(const km_stack* key_params, const km_stack* deser_params) {
    return km_check_key_os_version_patchlevels(key_params, nullptr, deser_params);
}

int km_check_key_os_version_patchlevels(const km_key_levels* levels, const km_stack* deser_params) {
    return km_check_key_os_version_patchlevels(nullptr, levels, deser_params);
}

bool km_read_key_levels(const km_stack* key_params, km_key_levels* out) {
    *out = {};
    km_tag_read reads[4];
    for (int i = 0; i < 4; i++) reads[i] = {kKeyLevelTags[i], &out->level[i], 0};
    // A key that passed the check reads without a log line: each of its reads found the tag at
    // most once, the OS levels exactly once.
    if (km_get_tags(key_params, reads, 4) != 0 || reads[0].result != 1 || reads[1].result != 1 ||
        reads[2].result < 0 || reads[3].result < 0) {
        return false;
    }
    out->vendor = reads[2].result;
    out->boot = reads[3].result;
    return true;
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
