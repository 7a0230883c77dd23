// Attestation-key blobs and the keys that sign attestation certificates.
#include "attestation/km_attest_keys.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "attestation/km_attest_cert.h"
#include "km_errors.h"
#include "params/km_tag_values.h"
#include "keys/km_key_blob.h"
#include "log/km_log.h"
#include "keys/swd_configure.h"

namespace {

// The two labels every attestation-key blob is bound to, each with its terminating NUL.
constexpr char kAttestKeyAppId[] = "xlkqwkmtf bkynvgzudyp";
// The labels go into a blob as raw bytes, so changing one character here would keep blobs sealed
// under the old text from matching the set built when they are opened.
constexpr char kAttestKeyAppData[] = "xgdascpcddxb cdq LTC&MBS";
// Both sizes count the closing NUL: 21 characters plus one make 22, and 24 plus one make 25.
// Dropping the NUL or editing a label's length stops the build here instead of changing the sealed
// bytes silently.
static_assert(sizeof(kAttestKeyAppId) == 22 && sizeof(kAttestKeyAppData) == 25, "label lengths");

// Shared by sealing and opening so both sides use identical label bytes; only the flags differ,
// hidden when sealing and 0 when opening. On failure the first label may already be in the set, so
// the caller has to free the whole set.
bool add_labels(km_stack* set, uint32_t flags) {
    km_blob id = {reinterpret_cast<const uint8_t*>(kAttestKeyAppId), sizeof(kAttestKeyAppId)};
    km_blob data = {reinterpret_cast<const uint8_t*>(kAttestKeyAppData), sizeof(kAttestKeyAppData)};
    return km_add_tag(set, KM_TAG_APPLICATION_ID, &id, flags) == 1 &&
           km_add_tag(set, KM_TAG_APPLICATION_DATA, &data, flags) == 1;
}

int sign_with(X509* cert, EVP_PKEY* key) {
    // Ed25519 signs the whole message itself and takes no digest.
    const EVP_MD* md = EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
    // X509_sign() answers the signature's length, not a plain 1, so success is tested as greater
    // than zero.
    if (X509_sign(cert, key, md) <= 0) {
        KM_LOGE("%sX509_sign() failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

// The factory key of the family, which must be the issuer certificate's key.
int factory_signkey(int tak, uint32_t algorithm, const km_stack* par, X509* issuer, EVP_PKEY** out) {
    KM_LOGW("%ssignkey = factory key");
    // The key is handed out before it is compared with the issuer. When the comparison fails it
    // stays in *out, and swd_attest_sign_cert() releases it.
    if (swd_attest_deserialize_signkey(tak, par, km_factory_key_tag(tak, algorithm), out) != 0) {
        KM_LOGE("%sfailed swd_attest_deserialize_signkey");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    // Signing with a key that is not the issuer's would give a certificate that does not verify
    // against the issuer it names. A missing issuer fails the same way.
    if (!issuer || X509_check_private_key(issuer, *out) != 1) {
        KM_LOGE("%sX509_check_private_key() failed. Issuer cert does not match to priv key.");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

// A caller's attestation key: an ordinary key blob that must carry purpose ATTEST_KEY.
int caller_signkey(const km_stack* par, EVP_PKEY** out) {
    KM_LOGI("%ssignkey = attestaionKey");
    // The count must be exactly one: a request with no attestation key, or with two, ends in the
    // error below.
    const km_asn1_string* blob = km_get_tag(par, KM_TAG_ATTESTATION_KEY_BLOB, 0, nullptr) == 1
                                     ? km_get_km_param_value(par, KM_TAG_ATTESTATION_KEY_BLOB, 0)
                                     : nullptr;
    if (!blob) {
        KM_LOGE("%skm_get_km_param_str() failed %s", km_tag_to_str(KM_TAG_ATTESTATION_KEY_BLOB));
        return KM_ERROR_UNKNOWN_ERROR;
    }
    KM_KEY_BLOB* key = nullptr;
    int r = swd_key_deserialize(blob, par, &key);
    // The key-blob error goes back unchanged, unlike the factory path, which folds opening errors
    // into -1000.
    if (r != 0) return r;
    uint32_t algorithm = 0;
    // The purpose is read from the opened key's own parameters, not from the request, so a request
    // cannot grant a key the right to attest.
    if (!km_has_purpose(key->par, KM_PURPOSE_ATTEST_KEY)) {
        KM_LOGE("%sthe provided AttestationKey does not contain a key blob");
        KM_LOGE("%scontaining an asymmetric key with KeyPurpose::ATTEST_KEY");
        r = KM_ERROR_INCOMPATIBLE_PURPOSE;
    } else if (km_get_tag(key->par, KM_TAG_ALGORITHM, 0, &algorithm) != 1) {
        KM_LOGE("%sFailed to get algorithm");
        r = KM_ERROR_UNKNOWN_ERROR;
    } else {
        *out = km_parse_private_key(key->key, km_private_key_type(algorithm, key->par, par));
        if (!*out) {
            KM_LOGE("%sd2i_PrivateKey() swd_deserialize_signkey failed");
            r = KM_ERROR_UNKNOWN_ERROR;
        }
    }
    // The parsed EVP_PKEY holds its own copy of the key material, so the opened record can be
    // released whether or not parsing succeeded.
    KM_KEY_BLOB_free(key);
    return r;
}

}  // namespace

// Steps run until one fails, and the single exit below then frees the partly built record together
// with its labels and key bytes.
KM_KEY_BLOB* km_attest_key_blob_new(const uint8_t* plain, size_t len, int spu) {
    KM_KEY_BLOB* key = KM_KEY_BLOB_new();
    if (key && !key->par) key->par = km_sk_new_null();
    bool ok = key && key->par && km_asn1_string_set(key->key, plain, len) && add_labels(key->par, KM_PARAM_FLAG_HIDDEN);
    if (ok) {
        // The version that came with the new record is released first, since the pointer is
        // overwritten on the next step.
        km_asn1_string_free(key->ver);
        key->ver = km_set_ASN1_INTEGER(KM_ATTEST_KEY_BLOB_VERSION);
        uint8_t yes = 1;
        ok = key->ver && (!spu || km_add_tag(key->par, KM_TAG_SPU_KEY, &yes, 0) == 1);
    }
    if (!ok) {
        KM_KEY_BLOB_free(key);
        return nullptr;
    }
    return key;
}

// The unsealed record exists only between these two calls: it is freed before the sealing result
// is even looked at. *out is written only on success.
int serialize_attestation_key_blob(km_asn1_string** out, const uint8_t* plain, size_t len, int spu) {
    KM_KEY_BLOB* key = km_attest_key_blob_new(plain, len, spu);
    if (!key) return KM_ERROR_UNKNOWN_ERROR;
    km_asn1_string* der = swd_key_serialize(key);
    KM_KEY_BLOB_free(key);
    if (!der) {
        KM_LOGE("%sswd_key_serialize() failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    *out = der;
    return 0;
}

// Opening rebuilds the same two labels as a parameter set and gives them to the key-blob reader.
// The plain bytes are then copied out, because the record that holds them is freed here.
int deserialize_attestation_key_blob(KM_EKEY_BLOB* blob, km_bytes* out) {
    km_stack* labels = km_sk_new_null();
    if (!labels) {
        KM_LOGE("%ssk_KM_PARAM_new_null() failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (!add_labels(labels, 0)) {
        KM_LOGE("%sFailed to add tags to param set");
        km_param_set_free(labels);
        return KM_ERROR_UNKNOWN_ERROR;
    }
    KM_KEY_BLOB* key = nullptr;
    int r = swd_key_deserialize_ekey(blob, labels, &key);
    km_param_set_free(labels);
    if (r != 0) {
        KM_LOGE("%sswd_key_deserialize() or swd_legacy_key_deserialize() failed");
        return r;
    }
    size_t len = key->key ? key->key->length : 0;
    // out->len is a capacity on entry and the real length on return. With 32 on entry, a 48-byte
    // value is refused; with 0, only KM_ATTEST_KEY_MAX limits it. A caller that reuses the struct
    // must therefore reset the length first.
    if (len == 0 || len > KM_ATTEST_KEY_MAX || (out->len != 0 && len > out->len)) {
        KM_LOGE("%sInvalid key length");
        KM_KEY_BLOB_free(key);
        return KM_ERROR_UNKNOWN_ERROR;
    }
    uint8_t* copy = static_cast<uint8_t*>(malloc(len));
    if (copy) memcpy(copy, key->key->data, len);
    KM_KEY_BLOB_free(key);  // wipes the key bytes
    if (!copy) return KM_ERROR_UNKNOWN_ERROR;
    out->data = copy;
    out->len = len;
    return 0;
}

EVP_PKEY* km_parse_private_key(const km_asn1_string* der, int type) {
    if (!der || der->length == 0) return nullptr;
    // d2i_PrivateKey() moves the pointer it is given, so it gets a copy and der->data stays usable
    // for the raw attempt below.
    const unsigned char* p = der->data;
    EVP_PKEY* key = d2i_PrivateKey(type, nullptr, &p, static_cast<long>(der->length));
    // Curve 25519 keys may also be kept as their 32 raw private bytes.
    if (!key && (type == EVP_PKEY_ED25519 || type == EVP_PKEY_X25519) && der->length == 32) {
        key = EVP_PKEY_new_raw_private_key(type, nullptr, der->data, der->length);
    }
    // A PKCS#8 wrapper names its own algorithm, so the parser can return a key of another type
    // than the one asked for, such as RSA where EC was expected.
    if (key && EVP_PKEY_get_base_id(key) != type) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return key;
}

int km_private_key_type(uint32_t algorithm, const km_stack* key_par, const km_stack* attest_par) {
    // The answer is meaningful only for asymmetric keys, as anything other than RSA is treated as
    // elliptic-curve.
    if (algorithm == KM_ALGORITHM_RSA) return EVP_PKEY_RSA;
    if (!km_is_curve_25519(key_par)) return EVP_PKEY_EC;
    return km_has_purpose(attest_par, KM_PURPOSE_AGREE_KEY) ? EVP_PKEY_X25519 : EVP_PKEY_ED25519;
}

// The tag alone picks the key, the family being already settled by km_factory_key_tag(). The
// parameter's bytes are decoded to a sealed blob, opened under the labels, and parsed as a private
// key.
int swd_attest_deserialize_signkey(int, const km_stack* par, uint32_t tag, EVP_PKEY** out) {
    const km_asn1_string* blob =
        km_get_tag(par, tag, 0, nullptr) == 1 ? km_get_km_param_value(par, tag, 0) : nullptr;
    if (!blob) {
        KM_LOGE("%skm_get_km_param_str() failed %s", km_tag_to_str(tag));
        return KM_ERROR_UNKNOWN_ERROR;
    }
    KM_EKEY_BLOB* ekey = d2i_KM_EKEY_BLOB(blob->data, blob->length);
    if (!ekey) {
        KM_LOGE("%sd2i_KM_EKEY_BLOB() failed");
        return KM_ERROR_INVALID_KEY_BLOB;
    }
    // A zero length states no capacity, so only the general size limit applies.
    km_bytes plain = {nullptr, 0};
    int r = deserialize_attestation_key_blob(ekey, &plain);
    KM_EKEY_BLOB_free(ekey);
    if (r != 0) {
        KM_LOGE("%sdeserialize_attestation_key_blob() failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    // This string borrows the buffer of `plain` and lives on the stack, so it must not be freed as
    // a string of its own.
    km_asn1_string der = {KM_V_OCTET_STRING, plain.data, plain.len};
    *out = km_parse_private_key(&der, tag == KM_TAG_TAK_RSA_KEY_BLOB ? EVP_PKEY_RSA : EVP_PKEY_EC);
    // Wiping comes before the parse result is checked, so the plain key does not stay in the heap
    // when parsing fails.
    OPENSSL_cleanse(plain.data, plain.len);
    free(plain.data);
    if (!*out) {
        KM_LOGE("%sd2i_PrivateKey() _swd_attest_deserialize_signkey failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

int swd_attest_sign_cert(X509* cert, int mode, int tak, uint32_t algorithm, const km_stack* attest_par,
                         EVP_PKEY* own_key, X509* issuer) {
    // Stays null in unsigned mode, and that null is what selects the placeholder signature below.
    EVP_PKEY* key = nullptr;
    int r = 0;
    if (mode == KM_ATTEST_FACTORY) {
        r = factory_signkey(tak, algorithm, attest_par, issuer, &key);
    } else if (mode == KM_ATTEST_CALLER_KEY) {
        r = caller_signkey(attest_par, &key);
    } else if (mode == KM_ATTEST_SELF_SIGNED) {
        KM_LOGI("%ssignkey = pkey");
        // The extra reference lets the one EVP_PKEY_free() at the end serve each mode; without it,
        // self-signing would use up the caller's reference to its own key.
        if (!own_key || EVP_PKEY_up_ref(own_key) != 1) {
            KM_LOGE("%sEVP_PKEY_up_ref() failed");
            r = KM_ERROR_MEMORY_ALLOCATION_FAILED;
        } else {
            key = own_key;
        }
    }
    // swd_fake_sign_cert() reports success as 1, so its result is translated to this function's 0.
    if (r == 0) r = key ? sign_with(cert, key) : (swd_fake_sign_cert(cert) == 1 ? 0 : KM_ERROR_MEMORY_ALLOCATION_FAILED);
    // Runs on failure too, since a factory key that did not match its issuer is still held here; a
    // null key is ignored.
    EVP_PKEY_free(key);
    return r;
}
