#include "operations/km_checked_key.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/core.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "operations/km_ec_private_key.h"
#include "operations/km_key_cache.h"

namespace {

// Generated keys are kept in their type's own form (PKCS#1, RFC 5915); their decoders skip the
// library's generic decoder search, which costs more than the operation itself.
EVP_PKEY* decode_typed_key(int type, const km_asn1_string* bytes) {
    const uint8_t* p = bytes->data;
    long len = static_cast<long>(bytes->length);
    EVP_PKEY* pkey = EVP_PKEY_new();
    if (!pkey) return nullptr;
    bool ok = false;
    if (type == EVP_PKEY_RSA) {
        RSA* rsa = d2i_RSAPrivateKey(nullptr, &p, len);
        ok = rsa && EVP_PKEY_assign_RSA(pkey, rsa) == 1;
        if (!ok) RSA_free(rsa);
    } else if (type == EVP_PKEY_EC) {
        EC_KEY* ec = km_decode_named_ec_private_key(p, bytes->length);
        if (ec) {
            p += bytes->length;
        } else {
            ec = d2i_ECPrivateKey(nullptr, &p, len);
        }
        ok = ec && EVP_PKEY_assign_EC_KEY(pkey, ec) == 1;
        if (!ok) EC_KEY_free(ec);
    }
    if (!ok || p != bytes->data + bytes->length) {
        EVP_PKEY_free(pkey);
        return nullptr;
    }
    return pkey;
}

EVP_PKEY* decode_private_key(int type, const km_asn1_string* bytes) {
    if (!bytes || bytes->length == 0) return nullptr;
    EVP_PKEY* pkey = decode_typed_key(type, bytes);
    if (pkey) return pkey;
    const uint8_t* p = bytes->data;
    pkey = d2i_PrivateKey(type, nullptr, &p, static_cast<long>(bytes->length));
    if (!pkey) {
        p = bytes->data;
        pkey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(bytes->length));
    }
    if (pkey && EVP_PKEY_get_base_id(pkey) != type) {
        EVP_PKEY_free(pkey);
        pkey = nullptr;
    }
    return pkey;
}

// True for a built-in prime-field curve of cofactor one, named by its identifier in the key bytes.
bool named_prime_order_group(const EC_GROUP* group) {
    return EC_GROUP_get_curve_name(group) != NID_undef && EC_GROUP_get_field_type(group) == NID_X9_62_prime_field &&
           (EC_GROUP_get_asn1_flag(group) & OPENSSL_EC_NAMED_CURVE) != 0 && BN_is_one(EC_GROUP_get0_cofactor(group));
}

// The full key check without its multiplication of the public point by the group order. On a
// built-in curve of cofactor one the curve group has prime order, so that product is the point
// at infinity for every point on the curve: the remaining steps decide the same keys. They
// are the public point's range and curve membership, the private scalar's range, and that the
// private scalar times the generator is the public point.
bool check_prime_order_ec_key(const EC_KEY* ec, const EC_GROUP* group) {
    const EC_POINT* pub = EC_KEY_get0_public_key(ec);
    const BIGNUM* priv = EC_KEY_get0_private_key(ec);
    if (!pub || !priv || EC_POINT_is_at_infinity(group, pub)) return false;
    BN_CTX* bn = BN_CTX_new();
    if (!bn) return false;
    EC_POINT* product = EC_POINT_new(group);
    BN_CTX_start(bn);
    BIGNUM* x = BN_CTX_get(bn);
    BIGNUM* y = BN_CTX_get(bn);
    BIGNUM* field = BN_CTX_get(bn);
    bool ok = product && field && EC_GROUP_get_curve(group, field, nullptr, nullptr, bn) == 1 &&
              EC_POINT_get_affine_coordinates(group, pub, x, y, bn) == 1 && !BN_is_negative(x) &&
              !BN_is_negative(y) && BN_cmp(x, field) < 0 && BN_cmp(y, field) < 0 &&
              EC_POINT_is_on_curve(group, pub, bn) == 1 && BN_cmp(priv, BN_value_one()) >= 0 &&
              BN_cmp(priv, EC_GROUP_get0_order(group)) < 0 &&
              EC_POINT_mul(group, product, priv, nullptr, nullptr, bn) == 1 &&
              EC_POINT_cmp(group, product, pub, bn) == 0;
    BN_CTX_end(bn);
    EC_POINT_free(product);
    BN_CTX_free(bn);
    return ok;
}

bool check_ec_key(const EC_KEY* ec) {
    const EC_GROUP* group = ec ? EC_KEY_get0_group(ec) : nullptr;
    // A key without its private part keeps the full check, which then checks the point alone.
    if (group && EC_KEY_get0_private_key(ec) && named_prime_order_group(group)) {
        return check_prime_order_ec_key(ec, group);
    }
    return EC_KEY_check_key(ec) == 1;
}

bool check_key(EVP_PKEY* pkey) {
    switch (EVP_PKEY_get_base_id(pkey)) {
        case EVP_PKEY_RSA: return RSA_check_key(EVP_PKEY_get0_RSA(pkey)) == 1;
        case EVP_PKEY_EC: return check_ec_key(EVP_PKEY_get0_EC_KEY(pkey));
        case EVP_PKEY_ED25519:
        case EVP_PKEY_X25519: return true;
        default: return false;
    }
}

// Frees a parameter list that holds a private key's values, wiping them first.
void wipe_params(OSSL_PARAM* params) {
    for (OSSL_PARAM* p = params; p && p->key; p++) {
        if (p->data) OPENSSL_cleanse(p->data, p->data_size);
    }
    OSSL_PARAM_free(params);
}

// The key in the provider's own form, for keys kept for many operations: a key in the older
// per-type form starts every operation by looking up its copy in the provider under the key's
// lock, and makes that copy, with its curve group built anew, on the first. The checked key
// serves as it is when the conversion fails.
EVP_PKEY* provider_native(EVP_PKEY* pkey) {
    OSSL_PARAM* params = nullptr;
    EVP_PKEY* native = nullptr;
    EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, EVP_PKEY_get0_type_name(pkey), nullptr);
    bool ok = from && EVP_PKEY_todata(pkey, EVP_PKEY_KEYPAIR, &params) == 1 && EVP_PKEY_fromdata_init(from) == 1 &&
              EVP_PKEY_fromdata(from, &native, EVP_PKEY_KEYPAIR, params) == 1;
    wipe_params(params);
    EVP_PKEY_CTX_free(from);
    if (!ok) {
        EVP_PKEY_free(native);
        return pkey;
    }
    EVP_PKEY_free(pkey);
    return native;
}

}  // namespace

int km_checked_private_key(int type, const km_asn1_string* bytes, const km_key_id* id, EVP_PKEY** out) {
    *out = nullptr;
    EVP_PKEY* pkey = id ? km_key_cache_find(id) : nullptr;
    if (pkey) {
        *out = pkey;
        return 0;
    }
    pkey = decode_private_key(type, bytes);
    if (!pkey) return KM_KEY_UNDECODABLE;
    if (!check_key(pkey)) {
        EVP_PKEY_free(pkey);
        return KM_KEY_CHECK_FAILED;
    }
    if (id) {
        pkey = provider_native(pkey);
        km_key_cache_add(id, pkey);
    }
    *out = pkey;
    return 0;
}
