// Command 25: a key encrypted for a wrapping key the keymaster holds. The transit key is
// RSA-OAEP encrypted for the wrapping key and masked; the key material is AES-256-GCM under the
// transit key with the DER key description as associated data.
#include <openssl/crypto.h>

#include <cstdlib>

#include "keys/km_key_characteristics.h"
#include "keygen/km_key_import.h"
#include "tee/km_aes_gcm.h"
#include "operations/km_operation_cmds.h"
#include "km_errors.h"
#include "params/km_tag_values.h"
#include "params/km_params.h"
#include "der/km_asn1_util.h"
#include "der/km_attest_records.h"
#include "log/km_log.h"
#include "km_commands.h"

namespace {

// Imports a key that arrives encrypted, so that its plaintext exists only inside this command.
// unwrap parses the wrapper, opens and checks the wrapping key, recovers and unmasks the transit
// key and decrypts the key material. The authorization list inside the wrapper is then turned into
// a parameter set, which replaces the request's own before the common import pipeline and the
// packing run. Intermediate results hang on one wrapped_import, released at a single point
// whatever the outcome.
constexpr uint32_t kAuthTypePassword = 1u << 0;
constexpr uint32_t kAuthTypeFingerprint = 1u << 1;

// Starts zeroed and is filled step by step, so a null member means that its step was not reached
// or failed. Functions that receive it can return early without cleaning up.
struct wrapped_import {
    KM_WRAPPED_KEY* wrapped;
    uint8_t* aad;
    size_t aad_len;
    KM_KEY_BLOB* wrapping_key;
    km_asn1_string* transit_key;
    uint8_t* plain;
    size_t plain_len;
    km_asn1_string* material;
    // Held here just until the request takes it over; from then on null.
    km_stack* par;
};

void wrapped_import_free(wrapped_import* w) {
    KM_WRAPPED_KEY_free(w->wrapped);
    free(w->aad);
    KM_KEY_BLOB_free(w->wrapping_key);
    if (w->transit_key) km_asn1_string_cleanse(w->transit_key);
    km_asn1_string_free(w->transit_key);
    if (w->plain) OPENSSL_clear_free(w->plain, w->plain_len);
    if (w->material) km_asn1_string_cleanse(w->material);
    km_asn1_string_free(w->material);
    km_param_set_free(w->par);
}

// Looks at the wrapping key's own parameters, not the request's. Each value needs to be among
// those the key allows, so a key that also permits other purposes or digests still passes.
int check_params(const km_stack* key_par) {
    uint32_t wrap = KM_PURPOSE_WRAP_KEY, oaep = KM_PAD_RSA_OAEP, sha256 = KM_DIGEST_SHA_2_256, algorithm = 0;
    if (km_is_tag_value_exist(key_par, KM_TAG_PURPOSE, &wrap) != 1) {
        KM_LOGE("%sError: porpose of wrapping key do not match");
        return KM_ERROR_INCOMPATIBLE_PURPOSE;
    }
    // A wrapping key that is not RSA is reported with the padding error too.
    if (km_is_tag_value_exist(key_par, KM_TAG_PADDING, &oaep) != 1 ||
        km_get_tag(key_par, KM_TAG_ALGORITHM, 0, &algorithm) != 1 || algorithm != KM_ALGORITHM_RSA) {
        KM_LOGE("%sError: alg or pad of wrapping key do not match");
        return KM_ERROR_INCOMPATIBLE_PADDING_MODE;
    }
    if (km_is_tag_value_exist(key_par, KM_TAG_DIGEST, &sha256) != 1) {
        KM_LOGE("%sError: digest of wrapping key do not match");
        return KM_ERROR_INCOMPATIBLE_DIGEST;
    }
    return 0;
}

// One authorization-list value as a parameter of `tag`; 0 or -1.
int add_list_value(km_stack* set, uint32_t tag, const km_asn1_string* value) {
    // The tag's type decides how the value is read: 32-bit integer, 64-bit integer, flag or byte
    // string.
    uint32_t type = km_tag_type_of(tag);
    if (type == KM_ENUM || type == KM_ENUM_REP || type == KM_UINT || type == KM_UINT_REP) {
        uint32_t v = 0;
        if (km_get_ASN1_INTEGER(value, &v) != 0) {
            KM_LOGE("%skm_get_ASN1_INTEGER() failed");
            return -1;
        }
        return km_add_tag(set, tag, &v, 0) == 1 ? 0 : -1;
    }
    if (type == KM_ULONG || type == KM_DATE || type == KM_ULONG_REP) {
        uint64_t v = 0;
        if (km_get_ASN1_INTEGER_u64(value, &v) != 0) {
            KM_LOGE("%skm_get_ASN1_INTEGER_BN() failed");
            return -1;
        }
        return km_add_tag(set, tag, &v, 0) == 1 ? 0 : -1;
    }
    // For a flag, being in the list is what makes it true; the content of value is not looked at.
    if (type == KM_BOOL) {
        uint8_t yes = 1;
        return km_add_tag(set, tag, &yes, 0) == 1 ? 0 : -1;
    }
    if (type == KM_BYTES || type == KM_BIGNUM) {
        if (km_add_tag_str(set, tag, value, 0) == 1) return 0;
        KM_LOGE("%sFailed");
        return -1;
    }
    KM_LOGE("%sTag %s not supported in this function", km_tag_to_str(tag));
    return -1;
}

// Each member becomes a parameter of its own under the same tag: a list with two purposes yields
// two PURPOSE entries. An empty list adds nothing and succeeds.
int add_set_values(km_stack* set, uint32_t tag, const km_stack* values) {
    for (int i = 0; i < km_sk_num(values); i++) {
        if (add_list_value(set, tag, static_cast<const km_asn1_string*>(km_sk_value(values, i))) != 0) return -1;
    }
    return 0;
}

// The root of trust is a nested record, so it is encoded back to DER and stored as a byte string.
int add_record_value(km_stack* set, uint32_t tag, KM_ROOT_OF_TRUST* rot) {
    uint8_t* der = nullptr;
    size_t len = 0;
    if (!km_record_to_der(&KM_ROOT_OF_TRUST_type, rot, &der, &len)) return -1;
    km_blob value = {der, len};
    int r = km_add_tag(set, tag, &value, 0) == 1 ? 0 : -1;
    free(der);
    return r;
}

// One macro for each field kind, picked by pasting the kind onto the prefix, so a new kind in
// KM_AUTH_LIST_FIELDS needs a macro here to compile. An absent field evaluates to 0, which counts
// as success.
#define KM_ADD_FIELD_SET_INT(list, name, tag) (list->name ? add_set_values(set, tag, list->name) : 0)
#define KM_ADD_FIELD_INT(list, name, tag) (list->name ? add_list_value(set, tag, list->name) : 0)
#define KM_ADD_FIELD_NUL(list, name, tag) (list->name ? add_list_value(set, tag, list->name) : 0)
#define KM_ADD_FIELD_OCT(list, name, tag) (list->name ? add_list_value(set, tag, list->name) : 0)
#define KM_ADD_FIELD_ROT(list, name, tag) (list->name ? add_record_value(set, tag, list->name) : 0)

}  // namespace

// A null list gives an empty set, while a null result means failure. The caller owns the set.
km_stack* auth_list_to_param_set(const KM_AUTH_LIST* list) {
    km_stack* set = km_sk_new_null();
    if (!set || !list) return set;
// Expanded once for each field of the list. The first value that cannot be added discards the set,
// so a key is not imported with part of its restrictions lost.
#define KM_ADD_FIELD(index, ctx, name, kind, from, in_list, tag)  \
    if (KM_ADD_FIELD_##kind(list, name, tag) != 0) {               \
        km_param_set_free(set);                                    \
        return nullptr;                                            \
    }
    KM_AUTH_LIST_FIELDS(KM_ADD_FIELD)
#undef KM_ADD_FIELD
    return set;
}

namespace {

// The client's secure ids for the authenticators the key names: biometric first.
int add_integer_set_tags(km_stack* set, const KM_INDATA* in) {
    uint32_t auth_type = 0;
    // A key without this tag is not bound to a user, so there is nothing to add.
    if (km_get_tag(set, KM_TAG_USER_AUTH_TYPE, 0, &auth_type) != 1) return 0;
    uint64_t password = 0, biometric = 0;
    if ((in->long0 && km_get_ASN1_INTEGER_u64(in->long0, &password) != 0) ||
        (in->long1 && km_get_ASN1_INTEGER_u64(in->long1, &biometric) != 0)) {
        return -1;
    }
    // With both bits set (3) the set receives the id from long1 and then the one from long0; with
    // 2 just the one from long1. An id missing from the request is added as 0 if its bit is set.
    if ((auth_type & kAuthTypeFingerprint) && km_add_tag(set, KM_TAG_USER_SECURE_ID, &biometric, 0) != 1) return -1;
    if ((auth_type & kAuthTypePassword) && km_add_tag(set, KM_TAG_USER_SECURE_ID, &password, 0) != 1) return -1;
    return 0;
}

bool exact(const km_asn1_string* s, size_t len) { return s && s->length == len; }

int decrypt_secure_key(wrapped_import* w) {
    const KM_WRAPPED_KEY* k = w->wrapped;
    // The cipher call gets key, IV and tag as bare pointers, so their lengths have to be verified
    // here or it could read past their ends.
    if (!exact(w->transit_key, KM_GCM_KEY_SIZE) || !exact(k->iv, KM_GCM_IV_SIZE) || !exact(k->tag, KM_GCM_TAG_SIZE) ||
        !k->secure_key) {
        KM_LOGE("%sFailed to decrypt key");
        return KM_ERROR_VERIFICATION_FAILED;
    }
    w->plain_len = k->secure_key->length;
    // At least one byte is requested because malloc(0) may return null, which would look like a
    // lack of memory.
    w->plain = static_cast<uint8_t*>(malloc(w->plain_len ? w->plain_len : 1));
    if (!w->plain) {
        KM_LOGE("%sFailed to allocate memory");
        return KM_ERROR_VERIFICATION_FAILED;
    }
    // The key description is authenticated along with the ciphertext: changing a single
    // authorization in it makes the tag check fail.
    int r = aes256_gcm_decrypt(k->secure_key->data, k->secure_key->length, w->aad, w->aad_len, k->tag->data,
                               w->transit_key->data, k->iv->data, w->plain, &w->plain_len);
    if (r != 0) {
        KM_LOGE("%sFailed to decrypt key");
        return KM_ERROR_VERIFICATION_FAILED;
    }
    return 0;
}

// Uses the request's original parameters to open and use the wrapping key, so it must run before
// they are replaced by those of the imported key.
int unwrap(wrapped_import* w, KM_INDATA* in) {
    const km_asn1_string* bin0 = in->bin0;
    w->wrapped = bin0 ? d2i_KM_WRAPPED_KEY(bin0->data, bin0->length) : nullptr;
    if (!w->wrapped || !w->wrapped->wrapped_key_description || !w->wrapped->transit_key) {
        KM_LOGE("%sFailed to %s", "deserialyze");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    // The associated data is encoded from the parsed record rather than cut from the input, so it
    // has to come out byte for byte as the sender encoded it.
    if (!km_record_to_der(&KM_WRAPPED_KEY_DESCRIPTION_type, w->wrapped->wrapped_key_description, &w->aad,
                          &w->aad_len)) {
        KM_LOGE("%sFailed to encode wrapped key description");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    int r = km_deserialize_key(in, &w->wrapping_key);
    if (r != 0) {
        KM_LOGE("%sFailed here");
        return r;
    }
    if ((r = check_params(w->wrapping_key->par)) != 0) return r;
    w->transit_key = km_asn1_string_new(KM_V_OCTET_STRING);
    if (!w->transit_key) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    if ((r = km_unwrap_key(w->wrapping_key, in->par, w->wrapped->transit_key, w->transit_key)) != 0) return r;
    // RSA decryption yields the transit key still masked; XOR with bin1 restores it, for example
    // 0xA5 with mask 0xFF gives 0x5A. Decrypting the material before this step would use the wrong
    // key.
    if (!in->bin1 || km_ASN1_OCTET_STRING_xor(w->transit_key, in->bin1) != 0) {
        KM_LOGE("%sFailed to XOR unwrapped and masking keys");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return decrypt_secure_key(w);
}

}  // namespace

// Command 25.
int32_t swd_import_wrapped_key(const KM_INDATA* in, KM_OUTDATA* out) {
    auto* request = const_cast<KM_INDATA*>(in);  // the dispatcher owns and frees the request
    wrapped_import w = {};
    int r = unwrap(&w, request);
    uint32_t format = 0;
    if (r == 0 && km_get_ASN1_INTEGER(w.wrapped->wrapped_key_description->key_format, &format) != 0) {
        KM_LOGE("%sFaield to get key format");
        r = KM_ERROR_UNKNOWN_ERROR;
    }
    if (r == 0 && !(w.par = auth_list_to_param_set(w.wrapped->wrapped_key_description->auth_list))) {
        KM_LOGE("%sauth_list_to_param_set() failed");
        r = KM_ERROR_UNKNOWN_ERROR;
    }
    if (r == 0 && add_integer_set_tags(w.par, in) != 0) {
        KM_LOGE("%sadd_sec_user_id() failed");
        r = KM_ERROR_UNKNOWN_ERROR;
    }
    if (r == 0) {
        // From here the request describes the imported key, which is what the pipeline and
        // km_pack_key_data work with. The set now belongs to the request, and clearing w.par
        // prevents a second free.
        km_param_set_free(request->par);
        request->par = w.par;
        w.par = nullptr;
        // A view on w.plain that owns nothing, so it is not freed; wrapped_import_free releases
        // the bytes. If they are empty, the import call refuses them.
        km_asn1_string plain = {KM_V_OCTET_STRING, w.plain, w.plain_len};
        if ((r = km_import_key_material(request->par, format, &plain, &w.material)) != 0) {
            KM_LOGE("%sFailed to import key");
        }
    }
    // The origin records that the key came in wrapped, unlike the plain import of command 4.
    if (r == 0 && (r = km_pack_key_data(request, out, KM_ORIGIN_SECURELY_IMPORTED, w.material)) != 0) {
        KM_LOGE("%sFailed to pack key data");
    }
    wrapped_import_free(&w);
    return r;
}
