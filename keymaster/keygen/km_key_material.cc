/*
 * Carries a new asymmetric key from the choice of its type to its attestation. km_curve25519_kind
 * works on the parameters before a key exists, km_private_key_to_der encodes the finished key for
 * storage, and km_attest_new_key comes last, because it reads the characteristics and blob that
 * must already be in the response.
 */
#include "keygen/km_key_material.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>

#include "attestation/km_key_attest.h"
#include "km_errors.h"
#include "params/km_tag_values.h"
#include "params/km_params.h"
#include "der/km_asn1_util.h"

namespace {

bool has_purpose(const km_stack* set, uint32_t purpose) {
    return km_is_tag_value_exist(set, KM_TAG_PURPOSE, &purpose) == 1;
}

}  // namespace

int km_curve25519_kind(const km_stack* set) {
    bool sign = has_purpose(set, KM_PURPOSE_SIGN) || has_purpose(set, KM_PURPOSE_ATTEST_KEY);
    bool agree = has_purpose(set, KM_PURPOSE_AGREE_KEY);
    if (sign && agree) return KM_ERROR_INCOMPATIBLE_PURPOSE;
    if (!sign && !agree) return KM_ERROR_UNSUPPORTED_PURPOSE;
    return sign ? 1 : 2;
}

km_asn1_string* km_private_key_to_der(EVP_PKEY* pkey) {
    int id = EVP_PKEY_get_base_id(pkey);
    uint8_t* der = nullptr;
    int len = -1;
    // These two key types are wrapped in a PKCS#8 structure first; the others use their
    // type-specific encoding.
    if (id == EVP_PKEY_ED25519 || id == EVP_PKEY_X25519) {
        PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(pkey);
        if (info) len = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
        PKCS8_PRIV_KEY_INFO_free(info);
    } else {
        len = i2d_PrivateKey(pkey, &der);
    }
    if (len <= 0) return nullptr;
    km_asn1_string* out = km_set_ASN1_OCTET_STRING(der, static_cast<size_t>(len));
    // The encoder's buffer holds the plain private key, so it is wiped as it is freed.
    OPENSSL_clear_free(der, static_cast<size_t>(len));
    return out;
}

int km_attest_new_key(KM_INDATA* in, KM_OUTDATA* out, EVP_PKEY* pkey) {
    // Both copies are made before the request is changed, so a failed allocation leaves it intact.
    km_stack* par = km_dup_params(out->par);
    km_asn1_string* key = km_asn1_string_dup(out->bin1);
    if (!par || !key) {
        km_param_set_free(par);
        km_asn1_string_free(key);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    km_param_set_free(in->par);
    in->par = par;
    km_asn1_string_free(in->key);
    in->key = key;
    return _swd_key_attest(in, out, pkey);
}
