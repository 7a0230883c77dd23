/*
 * Seals plaintext key records into envelopes and opens them again. Sealing derives a salt and AAD
 * from the parameters, draws an IV, packs the key into a KM_WRAP, wraps it, and stores the result
 * with its IV, tag and per-blob salt in the envelope. Opening reads those back and derives the
 * salt and AAD again from the envelope and the request, so a request with another application id
 * arrives at another salt. swd_key_open tries the kept openings first; both routes then pass
 * through the same version check and key-object step.
 */
#include "keys/km_key_blob.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>

#include "km_errors.h"
#include "keys/km_key_objects.h"
#include "tee/km_algorithms.h"
#include "keys/km_blob_cache.h"
#include "keys/km_blob_records.h"
#include "keys/km_key_levels.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "tee/tz_wrap.h"

namespace {

// From this version on the integrity status goes into the salt. swd_get_salt accepts versions
// whose low byte is 41, so each accepted version is above this bound.
constexpr uint32_t kMinIntegrityVersion = 40;
// With the 27-byte label this exactly fills the salt buffer: 27 + 3045 = 3072. A root of trust
// that long leaves no room, and any further non-empty part makes the salt fail.
constexpr size_t kMaxRootOfTrust = 3045;
constexpr size_t kMaxIv = 16;

// Fixed parts of the salt input; writer and reader must agree on them for life.
constexpr char kSaltLabel[] = "ostrakey key blob salt v41";
static_assert(sizeof(kSaltLabel) == 27, "the salt label is 26 characters and a zero");
// Marker and length keep the two values apart: an id "ab" is written as 'I' 'D' 02 00 00 00 'a'
// 'b', so the same bytes given as application data yield a different salt.
constexpr char kAppIdMarker[2] = {'I', 'D'};
constexpr char kAppDataMarker[4] = {'D', 'A', 'T', 'A'};

// Only these tags belong to an envelope's unsealed parameters. Anything else there would let
// whoever holds the blob steer how it is opened (its form, its version, or the application id,
// data, root of trust and integrity status it is bound to).
constexpr uint32_t kEnvelopeTags[] = {KM_TAG_EKEY_BLOB_IV, KM_TAG_EKEY_BLOB_AUTH_TAG, KM_TAG_EKEY_BLOB_SALT,
                                      KM_TAG_SPU_KEY};

// State of one sealing or opening. It owns the KM_WRAP and borrows the envelope and the parameter
// set, and it must start zeroed so that it can be released after an early failure.
struct km_blob_ctx {
    KM_EKEY_BLOB* ekey;
    const km_stack* par;
    KM_WRAP* wrap;
    uint8_t blob_salt[KM_BLOB_SALT_SIZE];
    size_t blob_salt_len;
    uint32_t version;
    bool raw;
    bool spu;
};

// Wipes the whole context, pointers and flags included, so anything still needed must be copied
// out first. The envelope is not freed here.
void blob_ctx_release(km_blob_ctx* ctx) {
    KM_WRAP_free(ctx->wrap);
    OPENSSL_cleanse(ctx, sizeof(*ctx));
}

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The salt input: a fixed buffer whose every append is checked against its size.
struct salt_input {
    uint8_t buf[KM_WRAP_SALT_CAPACITY];
    size_t len;

    bool push(const void* data, size_t n) {
        // Comparing with the room left, rather than adding n to len, cannot wrap for a huge n,
        // because len never exceeds the buffer size.
        if (n > sizeof(buf) - len) {
            KM_LOGE("%sblob too big");
            return false;
        }
        if (n) memcpy(buf + len, data, n);
        len += n;
        return true;
    }
    bool push_le32(uint32_t v) {
        uint8_t le[4];
        put_le32(le, v);
        return push(le, sizeof(le));
    }
};

// A byte value present exactly once with a non-empty value; none otherwise.
const km_asn1_string* present_value(const km_stack* par, uint32_t tag) {
    // A value that is absent, empty or repeated adds nothing to the salt, so an empty application
    // id gives the same salt as none.
    if (km_get_tag(par, tag, 0, nullptr) != 1) return nullptr;
    const km_asn1_string* v = km_get_km_param_value(par, tag, 0);
    return v && v->length ? v : nullptr;
}

// Writes the parts in a fixed order: label, root of trust, application id, application data,
// integrity status, per-blob salt. Changing the order changes the digest, and blobs sealed before
// would no longer open. A 5-byte id alone adds 2 + 4 + 5 = 11 bytes to the label's 27, giving 38.
bool push_salt_parts(salt_input* in, const km_stack* par, uint32_t version, uint32_t integrity,
                     const uint8_t* blob_salt, size_t blob_salt_len) {
    const km_asn1_string* rot = present_value(par, KM_TAG_ROOT_OF_TRUST);
    const km_asn1_string* app_id = present_value(par, KM_TAG_APPLICATION_ID);
    const km_asn1_string* app_data = present_value(par, KM_TAG_APPLICATION_DATA);
    if (!in->push(kSaltLabel, sizeof(kSaltLabel))) return false;
    if (rot) {
        if (rot->length > kMaxRootOfTrust) {
            KM_LOGE("%sblob too big");
            return false;
        }
        if (!in->push(rot->data, rot->length)) return false;
    }
    if (app_id && !(in->push(kAppIdMarker, sizeof(kAppIdMarker)) &&
                    in->push_le32(static_cast<uint32_t>(app_id->length)) && in->push(app_id->data, app_id->length))) {
        return false;
    }
    if (app_data &&
        !(in->push(kAppDataMarker, sizeof(kAppDataMarker)) && in->push_le32(static_cast<uint32_t>(app_data->length)) &&
          in->push(app_data->data, app_data->length))) {
        return false;
    }
    // A status of 0 adds no bytes at all. A blob sealed at status 0 therefore gets another salt
    // once the status is 2, when four more bytes are hashed.
    if (version >= kMinIntegrityVersion && integrity != 0 && !in->push_le32(integrity)) return false;
    return blob_salt_len == 0 || in->push(blob_salt, blob_salt_len);
}

bool envelope_tag(uint32_t tag) {
    for (uint32_t t : kEnvelopeTags) {
        if (t == tag) return true;
    }
    return false;
}

// The envelope's own parameters carry nothing but the sealing's IV, tag, salt and the
// secure-processor marker.
bool envelope_params_valid(const km_stack* enc_par) {
    for (int i = 0; i < km_sk_num(enc_par); i++) {
        uint32_t tag = km_param_tag(static_cast<const KM_PARAM*>(km_sk_value(enc_par, i)));
        if (!envelope_tag(tag)) {
            KM_LOGE("%sunexpected tag %s in enc_par", km_tag_to_str(tag));
            return false;
        }
    }
    return true;
}

bool random_bytes(uint8_t* out, size_t n) {
    if (RAND_bytes(out, static_cast<int>(n)) != 1) {
        KM_LOGE("%sRAND_bytes() failed");
        return false;
    }
    return true;
}

// Salt, AAD and IV of a sealing or opening, into the context's KM_WRAP.
bool blob_wrap_inputs(km_blob_ctx* ctx) {
    // Sealing and opening share this step, which keeps their derivations identical. The version
    // and the per-blob salt must already be in the context; the IV is set by the caller.
    if (swd_get_salt(ctx->par, ctx->version, ctx->blob_salt, ctx->blob_salt_len, ctx->wrap->salt) != 0) {
        KM_LOGE("%sswd_get_salt() failed");
        return false;
    }
    if (swd_get_aad(ctx->par, ctx->version, ctx->blob_salt, ctx->blob_salt_len, ctx->wrap->aad) != 0) {
        KM_LOGE("%sswd_get_aad() failed");
        return false;
    }
    return true;
}

// Serializing: version, form, salt, AAD and IV.
bool blob_enc_init(km_blob_ctx* ctx) {
    ctx->version = km_get_ASN1_INTEGER_u32(ctx->ekey->enc_ver);
    uint32_t override_version = 0;
    int r = km_get_tag(ctx->par, KM_TAG_EKEY_BLOB_ENC_VER, 0, &override_version);
    if (r < 0) {
        KM_LOGE("%skm_get_tag() failed");
        return false;
    }
    if (r > 0) {
        // The version asked for is also written into the envelope, so that an opening without an
        // override derives from the same number. The new integer is made before the old one is
        // freed, which leaves the envelope whole if the allocation fails.
        ctx->version = override_version;
        km_asn1_string* v = km_set_ASN1_INTEGER(ctx->version);
        if (!v) return false;
        km_asn1_string_free(ctx->ekey->enc_ver);
        ctx->ekey->enc_ver = v;
    }
    ctx->raw = km_get_tag(ctx->par, KM_TAG_EKEY_BLOB_RAW, 0, nullptr) > 0;
    // The raw form has no per-blob salt, so its salt depends on the parameters alone. The envelope
    // does not record the form: whoever opens the blob must pass the raw tag again.
    ctx->blob_salt_len = ctx->raw ? 0 : KM_BLOB_SALT_SIZE;
    if (ctx->blob_salt_len && !random_bytes(ctx->blob_salt, ctx->blob_salt_len)) return false;
    if (!blob_wrap_inputs(ctx)) return false;
    if (swd_get_iv(ctx->wrap->iv) != 0) {
        KM_LOGE("%sswd_get_iv() failed");
        return false;
    }
    // swd_get_iv fills the whole 16-byte buffer; the cut gives the length that swd_decrypt_ekey
    // will also set.
    if (ctx->wrap->iv->length > KM_BLOB_IV_SIZE) ctx->wrap->iv->length = KM_BLOB_IV_SIZE;
    ctx->spu = km_get_tag(ctx->par, KM_TAG_SPU_KEY, 0, nullptr) == 1;
    return true;
}

// The payload of a sealing: the bare key (raw form) or the DER plaintext.
bool blob_enc_pack(km_blob_ctx* ctx, KM_KEY_BLOB* key) {
    if (ctx->raw) return km_asn1_string_set(ctx->wrap->data, key->key->data, key->key->length);
    uint8_t* der = nullptr;
    size_t len = 0;
    if (!km_record_to_der(&KM_KEY_BLOB_type, key, &der, &len)) {
        KM_LOGE("%si2d_KM_KEY_BLOB() failed");
        return false;
    }
    bool ok = km_asn1_string_set(ctx->wrap->data, der, len);
    // The encoding holds the bare key bytes, so it is wiped on success and failure alike before it
    // is freed.
    OPENSSL_cleanse(der, len);
    free(der);
    return ok;
}

bool add_bytes(km_stack* set, uint32_t tag, const uint8_t* data, size_t len) {
    km_blob value = {data, len};
    if (km_add_tag(set, tag, &value, 0) != 1) {
        KM_LOGE("%skm_add_tag() failed");
        return false;
    }
    return true;
}

bool swd_encrypt_ekey(km_blob_ctx* ctx, KM_KEY_BLOB* key) {
    // The inputs must be read before the payload is packed: the before-encode hook of KM_KEY_BLOB
    // removes transient parameters, such as the integrity status, from the key's own set, and
    // under swd_key_serialize that is the very set ctx->par points to.
    if (!blob_enc_init(ctx) || !blob_enc_pack(ctx, key)) return false;
    if (_tz_wrap(ctx->wrap) != 0) {
        KM_LOGE("%stz_wrap() failed");
        return false;
    }
    KM_WRAP* w = ctx->wrap;
    // Wrapping works in place: w->data now holds the sealed payload and w->tag the authentication
    // tag.
    if (!km_asn1_string_set(ctx->ekey->ekey, w->data->data, w->data->length)) return false;
    km_stack* enc_par = ctx->ekey->enc_par;
    uint8_t spu = 1;
    return add_bytes(enc_par, KM_TAG_EKEY_BLOB_IV, w->iv->data, w->iv->length) &&
           add_bytes(enc_par, KM_TAG_EKEY_BLOB_AUTH_TAG, w->tag->data, w->tag->length) &&
           add_bytes(enc_par, KM_TAG_EKEY_BLOB_SALT, ctx->blob_salt, ctx->blob_salt_len) &&
           (!ctx->spu || km_add_tag(enc_par, KM_TAG_SPU_KEY, &spu, 0) == 1);
}

// Reads a byte tag of the envelope into `out` (capacity `cap`); its length, or -1.
int read_envelope_bytes(const km_stack* par, uint32_t tag, uint8_t* out, size_t cap) {
    // The length goes in as the capacity of `out` and comes back as the size of the value read.
    km_bytes value = {out, cap};
    if (km_get_tag(par, tag, 0, &value) != 1) return -1;
    return static_cast<int>(value.len);
}

// Opening: IV, tag, per-blob salt, version, then salt and AAD; then the unsealing itself.
bool swd_decrypt_ekey(km_blob_ctx* ctx) {
    KM_WRAP* w = ctx->wrap;
    int iv_len = read_envelope_bytes(ctx->par, KM_TAG_EKEY_BLOB_IV, w->iv->data, kMaxIv);
    // The cast keeps the comparison signed, so the -1 of a missing or repeated IV is refused. A
    // longer stored IV is accepted and cut to its first KM_BLOB_IV_SIZE bytes.
    if (iv_len < static_cast<int>(KM_BLOB_IV_SIZE)) {
        KM_LOGE("%sfailed to get KM_TAG_EKEY_BLOB_IV");
        return false;
    }
    w->iv->length = KM_BLOB_IV_SIZE;
    if (read_envelope_bytes(ctx->par, KM_TAG_EKEY_BLOB_AUTH_TAG, w->tag->data, KM_WRAP_TAG_CAPACITY) !=
        static_cast<int>(KM_BLOB_TAG_SIZE)) {
        KM_LOGE("%sfailed to get KM_TAG_EKEY_BLOB_AUTH_TAG");
        return false;
    }
    // The buffer was created with its length set to the capacity, so the length is set to what was
    // actually read.
    w->tag->length = KM_BLOB_TAG_SIZE;
    int salt_len = read_envelope_bytes(ctx->par, KM_TAG_EKEY_BLOB_SALT, ctx->blob_salt, sizeof(ctx->blob_salt));
    // A missing salt and an empty one both count as none, which matches the raw form, where
    // sealing stores a salt of length zero.
    ctx->blob_salt_len = salt_len > 0 ? static_cast<size_t>(salt_len) : 0;
    uint32_t version = 0;
    // An override here can come from the request alone, because envelope_params_valid refuses this
    // tag in the envelope's own parameters.
    ctx->version = km_get_tag(ctx->par, KM_TAG_EKEY_BLOB_ENC_VER, 0, &version) == 1
                       ? version
                       : km_get_ASN1_INTEGER_u32(ctx->ekey->enc_ver);
    if (!blob_wrap_inputs(ctx)) return false;
    // Unwrapping works in place too, so it gets a copy and the envelope keeps its sealed bytes.
    if (!km_asn1_string_set(w->data, ctx->ekey->ekey->data, ctx->ekey->ekey->length)) return false;
    if (_tz_unwrap(w) != 0) {
        KM_LOGE("%stz_unwrap() failed");
        return false;
    }
    return true;
}

// The opened payload as a plaintext record, carrying the blob's tag as a transient parameter.
KM_KEY_BLOB* swd_dec_unpack_key(km_blob_ctx* ctx) {
    const km_asn1_string* payload = ctx->wrap->data;
    KM_KEY_BLOB* key = nullptr;
    if (ctx->raw) {
        key = KM_KEY_BLOB_new();
        // A bare key carries no record version. Setting 0 instead of 2 keeps it out of the version
        // check, which reads levels from parameters this form does not store.
        if (!key || !km_ASN1_INTEGER_set_u64(key->ver, 0) ||
            !km_asn1_string_set(key->key, payload->data, payload->length)) {
            KM_LOGE("%sfailed");
            KM_KEY_BLOB_free(key);
            return nullptr;
        }
    } else {
        key = d2i_KM_KEY_BLOB(payload->data, payload->length);
        if (!key) {
            KM_LOGE("%sd2i_KM_KEY_BLOB() failed");
            return nullptr;
        }
    }
    if (!key->par) key->par = km_sk_new_null();
    km_blob tag = {ctx->wrap->tag->data, ctx->wrap->tag->length};
    // Being transient, the tag is dropped by the before-encode hook and does not end up inside a
    // later sealing of the same key.
    if (!key->par || km_add_tag(key->par, KM_TAG_EKEY_BLOB_AUTH_TAG, &tag, KM_PARAM_FLAG_TRANSIENT) != 1) {
        KM_KEY_BLOB_free(key);
        return nullptr;
    }
    return key;
}

// What follows every opening, fresh or kept: the version check and the key object, which depend
// on the current request and state. The blob is known by its envelope, or by what is kept of its
// opening (its tag, and the key's levels read once). Named as the opening itself so that its log
// lines read the same either way.
int swd_key_deserialize_ekey(const KM_KEY_BLOB* key, const KM_EKEY_BLOB* ekey, const km_kept_opening* kept,
                 const km_stack* par) {
    if (key && km_get_ASN1_INTEGER_u32(key->ver) == KM_KEY_BLOB_VERSION) {
        // Levels read once when the opening was kept spare a pass over the key's parameters;
        // without them the parameters are read as for a fresh opening.
        int r = kept && kept->levels ? km_check_key_os_version_patchlevels(kept->levels, par)
                                     : km_check_key_os_version_patchlevels(key->par, par);
        if (r != 0) {
            KM_LOGE("%skm_check_key_os_version_patchlevels failed");
            return r;
        }
    }
    // For a kept opening the request's parameters stand in for the merged envelope parameters:
    // the envelope's own never carry the use-count marker.
    return ekey ? km_key_object_add(ekey, key) : km_key_object_add(kept->id, par, key);
}

// Decodes and opens the envelope itself; a successful opening is kept when `keep_as` is given.
int open_envelope(const km_asn1_string* blob, const km_stack* par, const km_blob_inputs* keep_as,
                  KM_KEY_BLOB** out) {
    // Without `out` the blob is merely decoded: a well-formed envelope answers 0 and nothing is
    // unsealed.
    KM_EKEY_BLOB* ekey = blob ? d2i_KM_EKEY_BLOB(blob->data, blob->length) : nullptr;
    if (!ekey) {
        KM_LOGE("%sd2i_KM_EKEY_BLOB() failed");
        return KM_ERROR_INVALID_KEY_BLOB;
    }
    int r = out ? swd_key_deserialize_ekey(ekey, par, out) : 0;
    if (r == 0 && out && keep_as) {
        const KM_PARAM* id = km_get_km_param(ekey->enc_par, KM_TAG_EKEY_BLOB_AUTH_TAG, 0);
        // Reached only after the version check and the key object have succeeded. The cache takes
        // its own copy, so *out still belongs to the caller.
        km_blob_cache_add(blob, keep_as, id ? id->b : nullptr, *out);
    }
    KM_EKEY_BLOB_free(ekey);
    return r;
}

}  // namespace

// Hashes the salt input with SHA-256 into `out` and sets its length to 32. On entry the length of
// `out` must be at least 32, which a new KM_WRAP meets with 3072. An absent integrity status
// counts as 0.
int swd_get_salt(const km_stack* par, uint32_t version, const uint8_t* blob_salt, size_t blob_salt_len,
                 km_asn1_string* out) {
    uint32_t integrity = 0;
    if (version >= kMinIntegrityVersion && km_get_tag(par, KM_TAG_INTEGRITY_STATUS, 0, &integrity) < 0) return -1;
    auto* in = static_cast<salt_input*>(calloc(1, sizeof(salt_input)));
    if (!in) return -1;
    bool ok = true;
    // Only the low byte is compared: 41 passes, and so does 297 (0x129), since 297 & 255 is 41.
    // The higher bits still count, because swd_get_aad writes the whole version.
    if ((version & 0xFF) != KM_EKEY_BLOB_VERSION) {
        KM_LOGE("%sinvalid blob_ver: %d", static_cast<int>(version));
        ok = false;
    }
    ok = ok && push_salt_parts(in, par, version, integrity, blob_salt, blob_salt_len);
    ok = ok && out && out->data && out->length >= SHA256_DIGEST_LENGTH;
    if (ok) {
        unsigned int len = 0;
        ok = EVP_Digest(in->buf, in->len, out->data, &len, km_fetched_md("SHA2-256"), nullptr) == 1 &&
             len == SHA256_DIGEST_LENGTH;
        out->length = SHA256_DIGEST_LENGTH;
    }
    // The buffer may hold the application id and data, so it is wiped on failure as well.
    OPENSSL_cleanse(in, sizeof(*in));
    free(in);
    if (!ok) {
        KM_LOGE("%sswd_get_salt() failed");
        return -1;
    }
    return 0;
}

// Associated data in the set replaces the whole AAD. Otherwise the AAD is the version in
// little-endian order followed by the per-blob salt: version 41 without a salt gives 29 00 00 00.
// The 32-byte capacity leaves room for a salt of at most 28 bytes.
int swd_get_aad(const km_stack* par, uint32_t version, const uint8_t* blob_salt, size_t blob_salt_len,
                km_asn1_string* out) {
    if (!out || !out->data) return -1;
    km_bytes aad = {out->data, KM_WRAP_AAD_CAPACITY};
    int r = km_get_tag(par, KM_TAG_ASSOCIATED_DATA, 0, &aad);
    if (r == 1) {
        out->length = aad.len;
        return 0;
    }
    if (r < 0) KM_LOGW("%skm_get_tag() failed");
    if (4 + blob_salt_len > KM_WRAP_AAD_CAPACITY) return -1;
    put_le32(out->data, version);
    if (blob_salt_len) memcpy(out->data + 4, blob_salt, blob_salt_len);
    out->length = 4 + blob_salt_len;
    return 0;
}

// `out` must have room for KM_WRAP_IV_CAPACITY bytes; a caller that wants a shorter IV cuts the
// length afterwards.
int swd_get_iv(km_asn1_string* out) {
    if (!out || !out->data) return -1;
    if (!random_bytes(out->data, KM_WRAP_IV_CAPACITY)) return -1;
    out->length = KM_WRAP_IV_CAPACITY;
    return 0;
}

KM_EKEY_BLOB* swd_key_serialize_ekey(KM_KEY_BLOB* key, const km_stack* par) {
    if (!key || !key->key) return nullptr;
    km_blob_ctx ctx = {};
    ctx.ekey = KM_EKEY_BLOB_new();
    ctx.wrap = KM_WRAP_new();
    // Without a set the envelope's own, still empty, is used, so the key is bound to no request
    // parameters.
    ctx.par = par ? par : (ctx.ekey ? ctx.ekey->enc_par : nullptr);
    if (!ctx.ekey || !ctx.wrap || !swd_encrypt_ekey(&ctx, key)) {
        KM_LOGE("%sswd_encrypt_ekey() failed");
        KM_EKEY_BLOB_free(ctx.ekey);
        blob_ctx_release(&ctx);
        return nullptr;
    }
    // Taken out before the release wipes the context; the envelope then belongs to the caller.
    KM_EKEY_BLOB* ekey = ctx.ekey;
    blob_ctx_release(&ctx);
    return ekey;
}

// Seals with the key's own parameters as the binding inputs, so root of trust, application id and
// data and integrity status must be in key->par beforehand. The caller owns the returned DER
// string; none is returned on failure.
km_asn1_string* swd_key_serialize(KM_KEY_BLOB* key) {
    KM_EKEY_BLOB* ekey = swd_key_serialize_ekey(key, key ? key->par : nullptr);
    if (!ekey) return nullptr;
    km_asn1_string* out = km_asn1_string_new(KM_V_OCTET_STRING);
    uint8_t* der = nullptr;
    size_t len = 0;
    if (!out) {
        KM_LOGE("%sASN1_OCTET_STRING_new() failed");
    } else if (!km_record_to_der(&KM_EKEY_BLOB_type, ekey, &der, &len) || !km_asn1_string_set(out, der, len)) {
        KM_LOGE("%si2d_KM_EKEY_BLOB() failed");
        km_asn1_string_free(out);
        out = nullptr;
    }
    free(der);
    KM_EKEY_BLOB_free(ekey);
    return out;
}

int swd_key_deserialize_ekey(KM_EKEY_BLOB* ekey, const km_stack* par, KM_KEY_BLOB** out) {
    // Must come before the merge below, since the request's parameters legitimately hold tags an
    // envelope may not carry.
    if (!envelope_params_valid(ekey->enc_par)) return KM_ERROR_INVALID_KEY_BLOB;
    // This changes the caller's envelope: its parameters now include the request's, so it no
    // longer matches the blob it was decoded from and should not be encoded again as that blob.
    if (par && km_add_params(ekey->enc_par, par) != 0) {
        KM_LOGE("%skm_add_params() failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    // From here the envelope's parameters, with the request's, are what opening reads.
    km_blob_ctx ctx = {};
    ctx.ekey = ekey;
    ctx.par = ekey->enc_par;
    ctx.wrap = KM_WRAP_new();
    ctx.raw = km_get_tag(ctx.par, KM_TAG_EKEY_BLOB_RAW, 0, nullptr) > 0;
    KM_KEY_BLOB* key = nullptr;
    if (ctx.wrap && swd_decrypt_ekey(&ctx)) key = swd_dec_unpack_key(&ctx);
    // Saved because the release below zeroes the context.
    bool raw = ctx.raw;
    blob_ctx_release(&ctx);
    if (!key) {
        KM_LOGW("%sswd_decrypt_ekey() failed");
        if (raw) return KM_ERROR_INVALID_KEY_BLOB;
    }
    int r = swd_key_deserialize_ekey(key, ekey, nullptr, par);
    if (r != 0) {
        KM_KEY_BLOB_free(key);
        return r;
    }
    *out = key;
    return 0;
}

// Gives the plaintext either lent or owned. After a kept opening only out->key is set and the
// cache still owns it; after a fresh one key and owned are the same pointer. Either way the caller
// ends with km_opened_key_release.
int swd_key_open(const km_asn1_string* blob, const km_stack* par, km_opened_key* out) {
    *out = {};
    km_blob_inputs inputs;
    // `inputs` is filled only when this is true. Otherwise the cache is neither asked nor added
    // to, and a missing blob goes on to open_envelope, which answers with an invalid blob.
    bool keepable = blob && km_blob_inputs_of(par, &inputs);
    km_kept_opening kept;
    if (keepable && km_blob_cache_lend(blob, &inputs, &kept)) {
        int r = swd_key_deserialize_ekey(kept.key, nullptr, &kept, par);
        if (r == 0) out->key = kept.key;
        return r;
    }
    int r = open_envelope(blob, par, keepable ? &inputs : nullptr, &out->owned);
    out->key = out->owned;
    return r;
}

void km_opened_key_release(km_opened_key* key) {
    // A lent key has no owned part, so it is merely forgotten. Emptying the struct keeps a second
    // release from freeing the same key again.
    km_blob_plaintext_free(key->owned);
    *key = {};
}

// Unlike swd_key_open, this hands over a key the caller owns: a fresh opening is passed on as it
// is, and a lent one is copied because the cache may drop it later.
int swd_key_deserialize(const km_asn1_string* blob, const km_stack* par, KM_KEY_BLOB** out) {
    if (!out) return open_envelope(blob, par, nullptr, nullptr);
    km_opened_key opened;
    int r = swd_key_open(blob, par, &opened);
    if (r != 0 || opened.owned) {
        *out = opened.owned;
        return r;
    }
    *out = km_blob_plaintext_dup(opened.key);
    return *out ? 0 : KM_ERROR_MEMORY_ALLOCATION_FAILED;
}
