/*
 * Tells whether a certificate was signed by a given key or by a built-in authority. The DER is
 * parsed into a ParsedCert, getCertHash picks the digest from the signature algorithm and hashes
 * the signed part, and verifyCertSign hands that digest with the signature to KEY_verify. When no
 * key is supplied, the certificate's own public key type selects the authority, which
 * getCAPublicKey builds as a new KEY. The parsed record points into the caller's DER, so those
 * bytes must stay in place while it is used.
 */
#include "crypto/x509/cert_verify.h"

#include "common/log/log.h"
#include "common/rk_errors.h"
#include "common/tee/tee_adapter.h"
#include "crypto/crypto_ec.h"
#include "crypto/crypto_rsa.h"
#include "crypto/x509/builtin_keys.h"
#include "crypto/x509/der_view.h"
#include "crypto/x509/x509_fields.h"
#include "crypto/x509/x509_parser.h"

#include <openssl/obj_mac.h>

#include <cstring>

namespace {

constexpr uint32_t kSha256WithRsa[] = {1, 2, 840, 113549, 1, 1, 11};
constexpr uint32_t kSha1WithRsa[] = {1, 2, 840, 113549, 1, 1, 5};
constexpr uint32_t kEcdsaWithSha256[] = {1, 2, 840, 10045, 4, 3, 2};
constexpr uint32_t kRsaEncryption[] = {1, 2, 840, 113549, 1, 1, 1};
constexpr uint32_t kEcPublicKey[] = {1, 2, 840, 10045, 2, 1};
constexpr uint32_t kSignatureArcs = 7;

constexpr size_t kSha256Size = 32;
constexpr size_t kSha1Size = 20;

struct NamedCurve {
    // Seven slots fit the longest curve OID here; the five-arc ones leave two zeros behind, which
    // is why the number of real arcs is kept in `count`.
    uint32_t arcs[7];
    uint32_t count;
    int nid;
};
// The curves an EC authority key may name; the KEY's own keys are P-256.
constexpr NamedCurve kNamedCurves[] = {
    {{1, 2, 840, 10045, 3, 1, 7}, 7, NID_X9_62_prime256v1},
    {{1, 3, 132, 0, 34}, 5, NID_secp384r1},
    {{1, 3, 132, 0, 35}, 5, NID_secp521r1},
};

// The EC slots hold P-256 keys, while an authority key may lie on a larger curve: move the
// empty key to the curve its SubjectPublicKeyInfo names before the point is read.
int hold_on_named_curve(KEY* key, const RkBuiltinKey& der) {
    DerView view = derView(der.der, der.length);
    DerElement info;
    X509AlgorithmIdentifier algorithm{};
    if (!derNextUniversal(&view, ASN1_TAG_SEQUENCE, &info) ||
        x509ParseAlgorithmIdentifier(&info.contents, &algorithm) != 0)
        return RK_ERR_SPKI;
    // Equal counts plus a matching prefix make an exact match: the five arcs 1.3.132.0.34 select
    // P-384, while a longer OID with the same start is refused.
    for (const NamedCurve& curve : kNamedCurves)
        if (algorithm.parameterOid.count == curve.count &&
            x509OidStartsWith(algorithm.parameterOid, curve.arcs, curve.count))
            return CRYPTO_EC_use_curve(static_cast<EC_KEY*>(key->impl), curve.nid);
    return RK_ERR_SPKI;
}

}  // namespace

// *key is written on success only, and the caller then releases it with KEY_free. It must be
// initialised before the call, since a non-null value counts as already loaded, whatever keyType
// asks for.
int getCAPublicKey(KEY** key, uint32_t keyType) {
    if (key == nullptr) {
        LOG_E("%s : Invalid argument.", "getCAPublicKey");
        return RK_ERR_INVALID_ARGUMENT;
    }
    if (*key != nullptr) {
        LOG_I("CA crypto context have been already initialized...");
        return RK_OK;
    }
    RkBuiltinKey der = rkBuiltinKey(keyType);
    if (der.der == nullptr) {
        LOG_E("Unknown key type: 0x%x", keyType);
        return RK_ERR_INVALID_ARGUMENT;
    }
    // The server key is held as an RSA KEY; any other value is passed on unchanged as the KEY
    // type.
    KEY* made = KEY_new(keyType == RK_SERVER_KEY ? KEY_TYPE_RSA : keyType);
    if (made == nullptr) {
        LOG_E("Failed to allocat new key.");
        return RK_ERR_NO_MEMORY;
    }
    int result = keyType == RK_CA_KEY_EC ? hold_on_named_curve(made, der) : RK_OK;
    if (result == RK_OK) result = KEY_populate(made, der.der, der.length, nullptr, 0);
    if (result != RK_OK) {
        KEY_free(made);
        LOG_E("Failed to key popluation with errot %d", result);
        return result;
    }
    *key = made;
    return RK_OK;
}

int getCertHash(const ParsedCert* cert, int32_t* digestId, uint8_t* digest, size_t* length) {
    if (cert == nullptr || digestId == nullptr || digest == nullptr || length == nullptr) {
        LOG_E("%s : Invalid argument.", "getCertHash");
        return RK_ERR_INVALID_ARGUMENT;
    }
    const Asn1Oid& oid = cert->signature.algorithm;
    size_t size;
    uint32_t algorithm;
    if (x509OidStartsWith(oid, kSha256WithRsa, kSignatureArcs) ||
        x509OidStartsWith(oid, kEcdsaWithSha256, kSignatureArcs)) {
        *digestId = RK_DIGEST_ID_SHA256;
        size = kSha256Size;
        algorithm = RK_DIGEST_SHA256;
    } else if (x509OidStartsWith(oid, kSha1WithRsa, kSignatureArcs)) {
        *digestId = RK_DIGEST_ID_SHA1;
        size = kSha1Size;
        algorithm = RK_DIGEST_SHA1;
    } else {
        LOG_E("Invalid Oid : %ld", static_cast<long>(oid.count > 0 ? oid.arcs[0] : 0));
        LOG_E("getCertHash: unknown signature algorithm");
        *digestId = RK_ERR_SIGNATURE_PARAMETERS;
        return RK_ERR_INVALID_ARGUMENT;
    }
    // Checked before hashing, because getShaDigest is given the digest's size and not the caller's
    // capacity: 20 bytes are enough for SHA-1 but refused for SHA-256.
    if (*length < size) {
        LOG_E("getCertHash: output buffer is too small");
        return RK_ERR_LENGTH;
    }
    *length = size;
    return getShaDigest(cert->tbs.bytes, cert->tbs.length, digest, size, algorithm);
}

int verifyCertSign(const ParsedCert* cert, KEY* key) {
    if (cert == nullptr || key == nullptr) {
        LOG_E("%s : Invalid argument.", "verifyCertSign");
        return RK_ERR_INVALID_ARGUMENT;
    }
    // Sized for the larger digest; for a SHA-1 certificate `length` comes back as 20, and
    // KEY_verify must get that value and not the buffer size.
    uint8_t digest[kSha256Size];
    size_t length = sizeof digest;
    int32_t digestId = 0;
    int result = getCertHash(cert, &digestId, digest, &length);
    if (result != RK_OK) {
        LOG_E("Hash digest calculating error with error %d.", result);
        return result;
    }
    result = KEY_verify(key, static_cast<uint32_t>(digestId), digest, length, cert->signatureValue.bytes,
                        cert->signatureValue.length);
    if (result != RK_OK) LOG_E("Failed to certificate signature with error %d.", result);
    return result;
}

int verifyCertificateWithKey(const uint8_t* der, size_t length, KEY* key) {
    ParsedCert cert;
    int result = x509v3ParseCertificate(der, length, &cert);
    if (result != 0) {
        LOG_E("Cannot parse certificate. Error code: %d", result + RK_ERR_CERT_BASE);
        return result + RK_ERR_CERT_BASE;
    }
    result = verifyCertSign(&cert, key);
    if (result != RK_OK) LOG_E("Failed to certificate verification with error %d.", result);
    return result;
}

// An unknown algorithm is no error but falls back to RSA, and verifyCertificateWithCA then checks
// such a certificate under the RSA authority.
uint32_t getCertPublicKeyType(const ParsedCert* cert) {
    if (cert == nullptr) {
        LOG_E("%s : Invalid argument. Return default.", "getCertPublicKeyType");
        return KEY_TYPE_RSA;
    }
    const Asn1Oid& oid = cert->publicKeyAlgorithm.algorithm;
    if (x509OidStartsWith(oid, kRsaEncryption, 7)) return KEY_TYPE_RSA;
    if (x509OidStartsWith(oid, kEcPublicKey, 6)) return KEY_TYPE_EC;
    LOG_E("Unknown public key algorithm. Default RSA");
    return KEY_TYPE_RSA;
}

int verifyCertificateWithCA(const uint8_t* der, size_t length, ParsedCert* out) {
    if (der == nullptr || length == 0) {
        LOG_E("%s : Invalid agrument.", "verifyCertificateWithCA");
        return RK_ERR_INVALID_ARGUMENT;
    }
    ParsedCert cert;
    int result = x509v3ParseCertificate(der, length, &cert);
    if (result != 0) {
        LOG_E("Cannot parse certificate. Error code: %d", result + RK_ERR_CERT_BASE);
        return result + RK_ERR_CERT_BASE;
    }
    // Must start as null, or getCAPublicKey would take it for a loaded key and return without
    // setting it.
    KEY* ca = nullptr;
    result = getCAPublicKey(&ca, getCertPublicKeyType(&cert));
    if (result != RK_OK) {
        LOG_E("Failed to get CA public key with error %d.", result);
        return result;
    }
    result = verifyCertSign(&cert, ca);
    // Released before the result is looked at, so that both outcomes free the authority key.
    KEY_free(ca);
    if (result != RK_OK) {
        LOG_E("Verification of certification is failed with error %d.", result);
        // The cause stays in the log; a digest failure and a signature mismatch give the caller
        // the same code.
        return RK_ERR_CERT_NOT_VERIFIED;
    }
    // A shallow copy, made only after the signature held: `out` is untouched on failure, and its
    // pointers are valid only as long as the bytes of `der` are.
    if (out != nullptr) std::memcpy(out, &cert, sizeof cert);
    return RK_OK;
}
