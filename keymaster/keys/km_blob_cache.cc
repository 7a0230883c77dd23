#include "keys/km_blob_cache.h"

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "keys/km_root_of_trust.h"
#include "keys/km_blob_records.h"
#include "keys/km_integrity.h"
#include "params/km_params.h"
#include "keys/swd_configure.h"
#include "operations/km_key_cache.h"
#include "tee/tz_keys.h"

namespace {

// The inputs an opening reads, in the slot order of km_blob_inputs.
constexpr uint32_t kBoundTags[] = {KM_TAG_ROOT_OF_TRUST, KM_TAG_APPLICATION_ID, KM_TAG_APPLICATION_DATA,
                                   KM_TAG_INTEGRITY_STATUS};
static_assert(std::size(kBoundTags) == std::size(km_blob_inputs{}.bound));
// Markers read only by the checks after an opening, which run on every use.
constexpr uint32_t kSteeringTags[] = {KM_TAG_EKEY_BLOB_DO_UPGRADE, KM_TAG_EKEY_BLOB_INC_USE_COUNT};

// Salt of the key derived only to tell whether the device's root key is still the one the kept
// blobs were opened under.
constexpr char kRootKeyCheckSalt[] = "ostrakey kept blob root key check";

// Everything of the device an opening or its kept plaintext hangs on besides the request.
struct device_stamp {
    uint8_t root_key_check[TZ_KEY_SIZE];
    km_ver_lev_t levels;
    uint32_t warranty;
    uint32_t trustboot;
    km_rot_record rot;
};

struct kept_opening {
    km_asn1_string* blob;  // the exact blob bytes; none for a free slot
    KM_PARAM* bound[std::size(kBoundTags)];
    km_asn1_string* id;
    KM_KEY_BLOB* key;
    // Read once when the opening is kept: the plaintext does not change while it is.
    km_key_levels levels;
    bool has_levels;
    // The digest of the plaintext's key bytes, made on first demand.
    uint8_t key_digest[32];
    bool has_key_digest;
    uint64_t last_use;
};

std::array<kept_opening, KM_BLOB_CACHE_SIZE> g_kept;
uint64_t g_uses;
device_stamp g_stamp;
bool g_stamped;

int slot_of(const uint32_t* tags, size_t n, uint32_t tag) {
    for (size_t i = 0; i < n; i++) {
        if (tags[i] == tag) return static_cast<int>(i);
    }
    return -1;
}

void wipe_param(KM_PARAM* p) {
    if (!p) return;
    km_asn1_string_cleanse(p->i);
    km_asn1_string_cleanse(p->b);
}

// Plaintext parameters hold the application id and data and the root of trust: wiped with the key.
void free_plaintext(KM_KEY_BLOB* key) {
    if (!key) return;
    for (int i = 0; i < km_sk_num(key->par); i++) wipe_param(static_cast<KM_PARAM*>(km_sk_value(key->par, i)));
    KM_KEY_BLOB_free(key);
}

KM_KEY_BLOB* dup_plaintext(const KM_KEY_BLOB* src) {
    KM_KEY_BLOB* copy = KM_KEY_BLOB_new();
    if (!copy) return nullptr;
    km_asn1_string_free(copy->ver);
    km_asn1_string_free(copy->key);
    copy->ver = km_asn1_string_dup(src->ver);
    copy->key = km_asn1_string_dup(src->key);
    copy->par = src->par ? km_dup_params(src->par) : nullptr;
    if (!copy->ver || !copy->key || (src->par && !copy->par)) {
        free_plaintext(copy);
        return nullptr;
    }
    return copy;
}

void release(kept_opening* e) {
    km_asn1_string_free(e->blob);
    for (KM_PARAM*& p : e->bound) {
        wipe_param(p);
        KM_PARAM_free(p);
    }
    km_asn1_string_free(e->id);
    free_plaintext(e->key);
    *e = {};
}

bool same_value(const km_asn1_string* a, const km_asn1_string* b) {
    return (!a && !b) || km_asn1_string_equal(a, b);
}

bool same_input(const KM_PARAM* kept, const KM_PARAM* given) {
    if (!kept || !given) return kept == given;
    return same_value(kept->i, given->i) && same_value(kept->b, given->b);
}

bool matches(const kept_opening& e, const km_asn1_string* blob, const km_blob_inputs* inputs) {
    if (!e.blob || e.blob->length != blob->length || memcmp(e.blob->data, blob->data, blob->length) != 0) return false;
    for (size_t i = 0; i < std::size(kBoundTags); i++) {
        if (!same_input(e.bound[i], inputs->bound[i])) return false;
    }
    return true;
}

bool read_stamp(device_stamp* s) {
    memset(s, 0, sizeof(*s));
    if (tz_get_key_ex(s->root_key_check, TZ_KEY_SALTED, reinterpret_cast<const uint8_t*>(kRootKeyCheckSalt),
                      sizeof(kRootKeyCheckSalt) - 1) != 0) {
        return false;
    }
    s->levels = *swd_get_ver_lev();
    s->warranty = km_get_warranty_flag();
    s->trustboot = km_get_trustboot_flag();
    s->rot = *swd_get_rot();
    return true;
}

// Only the root key check derives from a secret, so only it is compared in constant time; the
// rest is the device's public state.
bool same_stamp(const device_stamp& a, const device_stamp& b) {
    static_assert(offsetof(device_stamp, levels) == sizeof(device_stamp::root_key_check));
    constexpr size_t kPublicPart = sizeof(device_stamp) - offsetof(device_stamp, levels);
    return CRYPTO_memcmp(a.root_key_check, b.root_key_check, sizeof(a.root_key_check)) == 0 &&
           memcmp(&a.levels, &b.levels, kPublicPart) == 0;
}

// Whether openings may be kept and found now; drops every kept one when the device changed
// since they were opened.
bool device_unchanged() {
    device_stamp now;
    bool readable = read_stamp(&now);
    if (!readable || !g_stamped || !same_stamp(now, g_stamp)) {
        km_blob_cache_clear();
        if (readable) {
            g_stamp = now;
            g_stamped = true;
        }
    }
    OPENSSL_cleanse(&now, sizeof(now));
    return readable;
}

}  // namespace

bool km_blob_inputs_of(const km_stack* par, km_blob_inputs* inputs) {
    *inputs = {};
    bool steering[std::size(kSteeringTags)] = {};
    const int n = km_sk_num(par);
    for (int i = 0; i < n; i++) {
        const auto* p = static_cast<const KM_PARAM*>(km_sk_value(par, i));
        uint32_t tag = km_param_tag(p);
        int bound = slot_of(kBoundTags, std::size(kBoundTags), tag);
        if (bound >= 0) {
            if (inputs->bound[bound]) return false;
            inputs->bound[bound] = p;
            continue;
        }
        int marker = slot_of(kSteeringTags, std::size(kSteeringTags), tag);
        if (marker < 0 || steering[marker]) return false;
        steering[marker] = true;
    }
    return true;
}

bool km_blob_cache_lend(const km_asn1_string* blob, const km_blob_inputs* inputs, km_kept_opening* out) {
    *out = {};
    if (!blob || !device_unchanged()) return false;
    for (kept_opening& e : g_kept) {
        if (!matches(e, blob, inputs)) continue;
        e.last_use = ++g_uses;
        *out = {e.key, e.id, e.has_levels ? &e.levels : nullptr};
        return true;
    }
    return false;
}

KM_KEY_BLOB* km_blob_plaintext_dup(const KM_KEY_BLOB* key) { return key ? dup_plaintext(key) : nullptr; }

void km_blob_plaintext_free(KM_KEY_BLOB* key) { free_plaintext(key); }

void km_blob_cache_add(const km_asn1_string* blob, const km_blob_inputs* inputs, const km_asn1_string* id,
                       const KM_KEY_BLOB* key) {
    if (!blob || !id || !key || !device_unchanged()) return;
    for (const kept_opening& e : g_kept) {
        if (matches(e, blob, inputs)) return;
    }
    kept_opening* slot = &g_kept[0];
    for (kept_opening& e : g_kept) {
        if (!e.blob) {
            slot = &e;
            break;
        }
        if (e.last_use < slot->last_use) slot = &e;
    }
    release(slot);
    kept_opening e = {};
    e.blob = km_asn1_string_dup(blob);
    e.id = km_asn1_string_dup(id);
    e.key = dup_plaintext(key);
    bool ok = e.blob && e.id && e.key;
    // Only keys of the current plaintext version are version checked. An opening kept with
    // them succeeded, so its levels read as that check found them.
    if (ok && km_get_ASN1_INTEGER_u32(key->ver) == KM_KEY_BLOB_VERSION) {
        e.has_levels = km_read_key_levels(key->par, &e.levels);
        ok = e.has_levels;
    }
    for (size_t i = 0; i < std::size(kBoundTags); i++) {
        if (!inputs->bound[i]) continue;
        e.bound[i] = km_dup_param(inputs->bound[i]);
        ok = ok && e.bound[i];
    }
    if (!ok) {
        release(&e);
        return;
    }
    e.last_use = ++g_uses;
    *slot = e;
}

bool km_blob_cache_key_digest(const KM_KEY_BLOB* key, uint8_t digest[32]) {
    // Found by the pointer alone: a plaintext no longer kept may be gone.
    for (kept_opening& e : g_kept) {
        if (!key || !e.blob || e.key != key) continue;
        if (!key->key) return false;
        if (!e.has_key_digest) {
            km_key_id id;
            if (!km_key_id_of(0, key->key->data, key->key->length, &id)) return false;
            memcpy(e.key_digest, id.digest, sizeof(e.key_digest));
            e.has_key_digest = true;
        }
        memcpy(digest, e.key_digest, sizeof(e.key_digest));
        return true;
    }
    return false;
}

void km_blob_cache_clear() {
    for (kept_opening& e : g_kept) release(&e);
    OPENSSL_cleanse(&g_stamp, sizeof(g_stamp));
    g_stamped = false;
}

size_t km_blob_cache_count() {
    size_t n = 0;
    for (const kept_opening& e : g_kept) n += e.blob != nullptr;
    return n;
}
