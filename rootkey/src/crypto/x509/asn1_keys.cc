// DER encodings of the applications' keys, in the forms of RFC 8017 (RSAPublicKey,
// RSAPrivateKey), RFC 5480 (SubjectPublicKeyInfo) and RFC 5915 (ECPrivateKey).

#include "common/log/log.h"
#include "common/rk_errors.h"
#include "common/tee/crypto_alloc.h"
#include "crypto/x509/asn1_encoder.h"
#include "crypto/x509/asn1_keys.h"

#include <openssl/crypto.h>

namespace {

// Arcs in plain numeric form; the encoder packs them. The count in each Asn1OidRef below must
// equal the length of its array, because the reference carries a bare pointer.
constexpr uint32_t kArcsRsaEncryption[] = {1, 2, 840, 113549, 1, 1, 1};
constexpr uint32_t kArcsEcPublicKey[] = {1, 2, 840, 10045, 2, 1};
constexpr uint32_t kArcsPrime256v1[] = {1, 2, 840, 10045, 3, 1, 7};
constexpr Asn1OidRef kOidRsaEncryption = {7, kArcsRsaEncryption};
constexpr Asn1OidRef kOidEcPublicKey = {6, kArcsEcPublicKey};
constexpr Asn1OidRef kOidPrime256v1 = {7, kArcsPrime256v1};

// Component buffers exported for one encoding; private ones are wiped when released.
struct Exported {
    // Buffer allocated by the key export and owned by this entry until release() frees it.
    uint8_t* bytes = nullptr;
    size_t length = 0;
    // A view of bytes and length for the encoder. The value tree points at this record, so the
    // entry must stay in place until encoding is done.
    Asn1Bytes record{};
};

// Wipes and frees count entries. Entries that were never filled still hold null from their
// initialiser, so callers can pass the whole array after an export that stopped halfway. The wipe
// has to come before the free and uses OPENSSL_cleanse, which the compiler does not drop as a dead
// store.
void release(Exported* parts, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (parts[i].bytes != nullptr) OPENSSL_cleanse(parts[i].bytes, parts[i].length);
        cryptoFree(parts[i].bytes);
        parts[i].bytes = nullptr;
    }
}

// The bound is the encoder's contents limit, 0xFFFFFF, which is tighter than 32 bits, so a length
// that passes is cast to uint32_t without loss.
bool fits_u32(size_t n) { return n <= ASN1_MAX_CONTENTS; }

}  // namespace

// Encodes in two passes, because the BIT STRING of the outer structure holds a complete DER
// encoding. First the SEQUENCE of n and e is written to a temporary buffer, then that buffer
// becomes the bit string next to the algorithm identifier.
int asn1_build_pub_rsa_struct(const RsaKey* key, uint8_t* output, size_t* length) {
    if (key == nullptr || output == nullptr || length == nullptr) return RK_ERR_BAD_ARG;
    Exported parts[2];
    if (RSA_KEY_get_n(key, &parts[0].bytes, &parts[0].length) != RK_OK ||
        RSA_KEY_get_e(key, &parts[1].bytes, &parts[1].length) != RK_OK) {
        release(parts, 2);
        return RK_ERR_EXPORT;
    }
    for (Exported& p : parts) p.record = Asn1Bytes{static_cast<uint32_t>(p.length), p.bytes, 0};
    Asn1Value publicKey[] = {asn1_value(ASN1_VAL_INTEGER_BYTES, &parts[0].record),
                             asn1_value(ASN1_VAL_INTEGER_BYTES, &parts[1].record), asn1_end()};
    Asn1Value publicKeySequence = asn1_value(ASN1_VAL_SEQUENCE, publicKey);
    size_t innerSize = asn1_value_size(&publicKeySequence);
    // An invalid size is SIZE_MAX and must not reach the allocator; it takes the same error path
    // as a failed allocation.
    uint8_t* inner = innerSize != ASN1_SIZE_INVALID ? static_cast<uint8_t*>(cryptoMalloc(innerSize)) : nullptr;
    if (inner == nullptr || asn1_gen_field(inner, innerSize, &publicKeySequence) != RK_OK) {
        cryptoFree(inner);
        release(parts, 2);
        return RK_ERR_ALLOC;
    }
    // The record only points at inner, so inner is freed after the outer structure has been
    // written.
    Asn1Bytes bits{static_cast<uint32_t>(innerSize), inner, 0};
    // The algorithm parameters for rsaEncryption are an explicit NULL, which is why a value
    // without data stands here.
    Asn1Value algorithm[] = {asn1_value(ASN1_VAL_OID, &kOidRsaEncryption), asn1_value(ASN1_VAL_NULL, nullptr), asn1_end()};
    Asn1Value info[] = {asn1_value(ASN1_VAL_SEQUENCE, algorithm), asn1_value(ASN1_VAL_BIT_STRING, &bits), asn1_end()};
    Asn1Value infoSequence = asn1_value(ASN1_VAL_SEQUENCE, info);
    size_t size = asn1_value_size(&infoSequence);
    int result = RK_OK;
    if (size == ASN1_SIZE_INVALID || size > *length) {
        LOG_E("asn1_build_pub_rsa_struct: buffer too small");
        result = RK_ERR_SHORT_BUFFER;
    } else {
        result = asn1_gen_field(output, *length, &infoSequence);
        // The capacity is replaced by the encoded size only on success.
        if (result == RK_OK) *length = size;
    }
    cryptoFree(inner);
    release(parts, 2);
    return result;
}

int asn1_build_pri_rsa(uint8_t* output, size_t* length, const RsaKey* key) {
    if (key == nullptr || output == nullptr || length == nullptr) return RK_ERR_BAD_ARG;
    Exported parts[RSA_COMPONENT_COUNT];
    // Two slots more than the components: the version in front and the terminator behind.
    // Component i therefore sits at index 1 + i, and the index order of RSA_KEY_get decides the
    // field order of the encoding.
    Asn1Value values[RSA_COMPONENT_COUNT + 2];
    // Version 0 marks a two-prime key. The number is stored in the pointer field, so zero looks
    // like a null pointer; the check further down exempts INTEGER for this reason.
    values[0] = asn1_int_value(0);
    for (uint32_t i = 0; i < RSA_COMPONENT_COUNT; ++i) {
        // A component that cannot be exported or is too long ends the build. Those already
        // exported are private material and are wiped before returning.
        if (RSA_KEY_get(key, i, &parts[i].bytes, &parts[i].length) != RK_OK || !fits_u32(parts[i].length)) {
            release(parts, RSA_COMPONENT_COUNT);
            return RK_ERR_KEY_EXPORT;
        }
        parts[i].record = Asn1Bytes{static_cast<uint32_t>(parts[i].length), parts[i].bytes, 0};
        values[1 + i] = asn1_value(ASN1_VAL_INTEGER_BYTES, &parts[i].record);
    }
    values[RSA_COMPONENT_COUNT + 1] = asn1_end();
    int result = asn1_check_values(values);
    if (result != RK_OK) {
        LOG_E("asn1_build_pri_rsa: wrong ASN.1 format");
    } else {
        // Adds the outer SEQUENCE itself, so values is passed without a wrapper. It also reads the
        // capacity from *length and stores the size there.
        result = asn1_gen_sequence(output, length, values);
    }
    release(parts, RSA_COMPONENT_COUNT);
    return result;
}

// Exports both coordinates and joins them behind the prefix 04. X fills output[1] to output[32]
// and Y output[33] to output[64]; output is written only after both lengths have proved to be 32.
int get_public_key_array(const EC_KEY* key, uint8_t output[RK_EC_POINT_SIZE]) {
    uint8_t* x = nullptr;
    uint8_t* y = nullptr;
    size_t xLength = 0;
    size_t yLength = 0;
    int result = output != nullptr ? CRYPTO_EC_get_public_key(key, &x, &xLength, &y, &yLength) : RK_ERR_BAD_ARG;
    // A coordinate wider than 32 bytes is not a P-256 point.
    if (result != RK_OK || xLength != RK_EC_COORDINATE_SIZE || yLength != RK_EC_COORDINATE_SIZE) {
        LOG_E("get_public_key_array: EC_KEY_get_public_key failed");
        result = RK_ERR_KEY_EXPORT;
    } else {
        output[0] = 0x04;
        for (size_t i = 0; i < RK_EC_COORDINATE_SIZE; ++i) {
            output[1 + i] = x[i];
            output[1 + RK_EC_COORDINATE_SIZE + i] = y[i];
        }
    }
    cryptoFree(x);
    cryptoFree(y);
    return result;
}

// Total size for P-256 is 91 bytes: 21 for the algorithm SEQUENCE, 68 for the BIT STRING with its
// 65-byte point, and 2 for the outer header.
int asn1_build_pub_ec(const EC_KEY* key, uint8_t* output, size_t* length) {
    if (key == nullptr || output == nullptr || length == nullptr) return RK_ERR_BAD_ARG;
    uint8_t point[RK_EC_POINT_SIZE];
    int result = get_public_key_array(key, point);
    if (result != RK_OK) return result;
    Asn1Bytes bits{RK_EC_POINT_SIZE, point, 0};
    Asn1Value algorithm[] = {asn1_value(ASN1_VAL_OID, &kOidEcPublicKey), asn1_value(ASN1_VAL_OID, &kOidPrime256v1),
                             asn1_end()};
    Asn1Value info[] = {asn1_value(ASN1_VAL_SEQUENCE, algorithm), asn1_value(ASN1_VAL_BIT_STRING, &bits), asn1_end()};
    if (asn1_check_values(info) != RK_OK) {
        LOG_E("asn1_build_pub_ec: private key has wrong ASN.1 structure");
        return RK_ERR_BAD_ARG;
    }
    // This wrapper serves only to measure the result with its outer header; asn1_gen_sequence
    // takes the bare array and adds that header again.
    Asn1Value infoSequence = asn1_value(ASN1_VAL_SEQUENCE, info);
    if (asn1_value_size(&infoSequence) > *length) {
        LOG_E("asn1_build_pub_ec: not enough space");
        return RK_ERR_SHORT_BUFFER;
    }
    result = asn1_gen_sequence(output, length, info);
    if (result != RK_OK) LOG_E("asn1_build_pri_ec: can't create ASN.1 from private key");
    return result;
}

// Builds version 1, the scalar, the curve under context tag 0 and the public point under context
// tag 1. With a 32-byte scalar that is 3 + 34 + 12 + 70 bytes of contents and a 2-byte header, 121
// in all. Once the scalar is exported, every exit goes through release() so that it is wiped.
int asn1_build_pri_ec(uint8_t* output, size_t* length, const EC_KEY* key) {
    if (key == nullptr || output == nullptr || length == nullptr) return RK_ERR_BAD_ARG;
    Exported scalar;
    if (CRYPTO_EC_get_private_key(key, &scalar.bytes, &scalar.length) != RK_OK || !fits_u32(scalar.length)) {
        release(&scalar, 1);
        return RK_ERR_BAD_ARG;
    }
    uint8_t point[RK_EC_POINT_SIZE];
    int result = get_public_key_array(key, point);
    if (result != RK_OK) {
        release(&scalar, 1);
        return result;
    }
    scalar.record = Asn1Bytes{static_cast<uint32_t>(scalar.length), scalar.bytes, 0};
    Asn1Bytes bits{RK_EC_POINT_SIZE, point, 0};
    // Each context tag is an explicit wrapper around one element, hence the one-value arrays with
    // their own terminators.
    Asn1Value curve[] = {asn1_value(ASN1_VAL_OID, &kOidPrime256v1), asn1_end()};
    Asn1Value publicKey[] = {asn1_value(ASN1_VAL_BIT_STRING, &bits), asn1_end()};
    Asn1Value values[] = {asn1_int_value(1), asn1_value(ASN1_VAL_OCTET_STRING, &scalar.record),
                          asn1_value(ASN1_VAL_CONTEXT_0, curve), asn1_value(ASN1_VAL_CONTEXT_1, publicKey), asn1_end()};
    Asn1Value sequence = asn1_value(ASN1_VAL_SEQUENCE, values);
    if (asn1_check_values(values) != RK_OK) {
        LOG_E("asn1_build_pri_ec: private key has wrong ASN.1 structure");
        result = RK_ERR_BAD_ARG;
    } else if (asn1_value_size(&sequence) > *length) {
        LOG_E("asn1_build_pri_ec: not enough space");
        result = RK_ERR_SHORT_BUFFER;
    } else {
        result = asn1_gen_sequence(output, length, values);
        if (result != RK_OK) LOG_E("asn1_build_pri_ec: can't create ASN.1 from private key");
    }
    release(&scalar, 1);
    return result;
}
