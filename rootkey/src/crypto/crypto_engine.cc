// The slot tables of the KEY: the algorithm side (RSA or EC over OpenSSL) and the DER side.
// The functions beneath take their own key types; these thin entries adapt them to the slots.

#include "common/log/log.h"
#include "crypto/crypto_ec.h"
#include "crypto/key.h"
#include "crypto/x509/asn1_keys.h"

namespace {

// The slots carry the key object as void*, and these casts check nothing at run time. An impl may
// therefore only reach a slot of the table whose newImpl made it; mixing the RSA and EC tables on
// one handle would reinterpret the memory of the wrong type.
RsaKey* rsa(void* impl) { return static_cast<RsaKey*>(impl); }
const RsaKey* rsa(const void* impl) { return static_cast<const RsaKey*>(impl); }
EC_KEY* ec(void* impl) { return static_cast<EC_KEY*>(impl); }
const EC_KEY* ec(const void* impl) { return static_cast<const EC_KEY*>(impl); }

// The lambdas capture nothing, so each converts to the plain function pointer that a KEY slot
// holds. They only cast and reorder arguments; return values pass through unchanged, so the KEY
// functions must know each slot's own success convention.
void rsa_ops(KEY* key) {
    key->newImpl = [] { return static_cast<void*>(CRYPTO_RSA_new()); };
    key->freeImpl = [](void* impl) { CRYPTO_RSA_free(rsa(impl)); };
    key->generate = [](void* impl, const KeyGenParams* params) { return CRYPTO_RSA_generate(rsa(impl), params); };
    key->size = [](const void* impl) { return CRYPTO_RSA_size(rsa(impl)); };
    key->sign = [](uint32_t id, const uint8_t* digest, size_t digestLength, uint8_t* signature,
                   size_t* signatureLength, void* impl) {
        return CRYPTO_RSA_sign(id, digest, digestLength, signature, signatureLength, rsa(impl));
    };
    key->verify = [](uint32_t id, const uint8_t* digest, size_t digestLength, const uint8_t* signature,
                     size_t signatureLength, void* impl) {
        return CRYPTO_RSA_verify(id, digest, digestLength, signature, signatureLength, rsa(impl));
    };
    // Takes the address of the handle's impl pointer, because CRYPTO_RSA_populate_keys expects an
    // RsaKey** and refuses a null record behind it. The two public parts are n and e here.
    key->populate = [](void** impl, const uint8_t* n, size_t nLength, const uint8_t* e, size_t eLength,
                       const uint8_t* d, size_t dLength) {
        return CRYPTO_RSA_populate_keys(reinterpret_cast<RsaKey**>(impl), n, nLength, e, eLength, d, dLength);
    };
    key->encrypt = [](void* impl, size_t length, const uint8_t* input, uint8_t* output, uint32_t padding) {
        return CRYPTO_RSA_encrypt(rsa(impl), length, input, output, padding);
    };
    key->decrypt = [](void* impl, size_t capacity, const uint8_t* input, uint8_t* output, uint32_t padding) {
        return CRYPTO_RSA_decrypt(rsa(impl), capacity, input, output, padding);
    };
}

// Fills the same slots for EC. The key size reported is the largest DER signature, so a signature
// made later may be shorter than KEY_size says.
void ec_ops(KEY* key) {
    key->newImpl = [] { return static_cast<void*>(CRYPTO_EC_new()); };
    key->freeImpl = [](void* impl) { CRYPTO_EC_free(ec(impl)); };
    key->generate = [](void* impl, const KeyGenParams* params) { return CRYPTO_EC_generate(ec(impl), params); };
    key->size = [](const void* impl) { return CRYPTO_EC_size(ec(impl)); };
    key->sign = [](uint32_t id, const uint8_t* digest, size_t digestLength, uint8_t* signature,
                   size_t* signatureLength, void* impl) {
        return CRYPTO_EC_sign(id, digest, digestLength, signature, signatureLength, ec(impl));
    };
    // Unlike the RSA entry, this one can also answer -1, which KEY_verify turns into
    // RK_ERR_VERIFY_RUN instead of a mismatch.
    key->verify = [](uint32_t id, const uint8_t* digest, size_t digestLength, const uint8_t* signature,
                     size_t signatureLength, void* impl) {
        return CRYPTO_EC_verify(id, digest, digestLength, signature, signatureLength, ec(impl));
    };
    // The generic public pair means X and Y here, where RSA has n and e; the private part is the
    // scalar.
    key->populate = [](void** impl, const uint8_t* x, size_t xLength, const uint8_t* y, size_t yLength,
                       const uint8_t* scalar, size_t scalarLength) {
        return EC_KEY_populate_keys(reinterpret_cast<EC_KEY**>(impl), x, xLength, y, yLength, scalar, scalarLength);
    };
    // KEY_encrypt and KEY_decrypt test these slots for null and answer RK_ERR_BAD_ARG, so the
    // nulls are how an EC handle declines both operations.
    key->encrypt = nullptr;  // EC keys neither encrypt nor decrypt here
    key->decrypt = nullptr;
}

}  // namespace

int cryptoEngineInit() { return 0; }

void cryptoEngineGetOps(KEY* key, uint32_t type) {
    if (key == nullptr) return;
    if (type == KEY_TYPE_EC) {
        ec_ops(key);
        return;
    }
    // An unknown type is only logged and then served as RSA: type 5, for example, gets the RSA
    // slots while key->type stays 5. Code that needs the real algorithm can't assume that a non-EC
    // handle holds KEY_TYPE_RSA.
    if (type != KEY_TYPE_RSA) LOG_E("Unknown key type: %d", static_cast<int>(type));
    rsa_ops(key);
}

// Chooses by the same rule as cryptoEngineGetOps, including the RSA fallback. Both must be called
// with the same type, or the DER slots would cast the impl to the other algorithm's key.
void KEY_setAsn1Ops(KEY* key, uint32_t type) {
    if (key == nullptr) return;
    if (type == KEY_TYPE_EC) {
        key->buildPrivate = [](uint8_t* output, size_t* length, const void* impl) {
            return asn1_build_pri_ec(output, length, ec(impl));
        };
        key->buildPublic = [](const void* impl, uint8_t* output, size_t* length) {
            return asn1_build_pub_ec(ec(impl), output, length);
        };
        key->parsePublic = ec_public_key_parse;
        // The EC parser yields only the scalar. The four public outputs are left unnamed and
        // unwritten, so a caller must set them to null and 0 beforehand, as KEY_populateKeyPair
        // does.
        key->parsePrivate = [](const uint8_t* der, size_t length, const uint8_t** scalar, size_t* scalarLength,
                               const uint8_t**, size_t*, const uint8_t**, size_t*) {
            return ec_private_key_parse(der, length, scalar, scalarLength);
        };
        return;
    }
    if (type != KEY_TYPE_RSA) LOG_E("Unknown key type: %d", static_cast<int>(type));
    key->buildPrivate = [](uint8_t* output, size_t* length, const void* impl) {
        return asn1_build_pri_rsa(output, length, rsa(impl));
    };
    key->buildPublic = [](const void* impl, uint8_t* output, size_t* length) {
        return asn1_build_pub_rsa_struct(rsa(impl), output, length);
    };
    key->parsePublic = rsa_public_key_parse;
    key->parsePrivate = rsa_private_key_parse;
}
