/*
 * Runs public-key operations through a handle whose function slots hide whether RSA or EC lies
 * beneath. KEY_new zeroes the handle, has the two slot tables filled and then creates the key
 * object, which is empty until KEY_generate, KEY_populate or KEY_populateKeyPair fills it. The
 * remaining functions check the handle and slot, call through with the handle's impl, and
 * translate the slots' differing success values into RK_OK or an error code. The DER paths first
 * parse into pointers and lengths, then hand these to the populate slot. KEY_checkKeyPair joins
 * signing and verifying to test that both halves match.
 */
#include "crypto/key.h"

#include "common/log/log.h"
#include "common/rk_errors.h"
#include "common/tee/crypto_alloc.h"
#include "common/tee/tee_adapter.h"
#include "crypto/x509/asn1_reader.h"

#include <cstring>

namespace {

constexpr size_t kCheckMessageSize = 32;
// Signed instead of random bytes when the random source comes up short.
constexpr char kCheckFallback[] = "1234567890qwertyuiop[]asdfghjkl";
// The 31 characters and the terminating null make exactly 32 bytes, so the memcpy in
// KEY_checkKeyPair can copy a full message without reading past the literal.
static_assert(sizeof kCheckFallback == kCheckMessageSize);

// The key bits of a SubjectPublicKeyInfo: SEQUENCE { SEQUENCE { OID, ... }, BIT STRING }.
// The algorithm identifier is not compared: the handle's type decides how the key is read.
bool spki_key_bits(const uint8_t* der, size_t length, const uint8_t** bits, size_t* bitsLength) {
    Asn1Header outer;
    Asn1Header algorithm;
    Asn1Header oid;
    Asn1Header bitString;
    if (asn1ParseHeader(der, length, &outer) != 0 || !asn1IsUniversal(outer, ASN1_TAG_SEQUENCE)) return false;
    // End of the outer SEQUENCE; it bounds the later search for the BIT STRING.
    const uint8_t* end = asn1End(outer);
    // Each inner header is parsed within the contents of its parent, so a length that overruns the
    // parent isn't measured against the whole input.
    if (asn1ParseHeader(outer.contents, outer.length, &algorithm) != 0 ||
        !asn1IsUniversal(algorithm, ASN1_TAG_SEQUENCE))
        return false;
    if (asn1ParseHeader(algorithm.contents, algorithm.length, &oid) != 0 || !asn1IsUniversal(oid, ASN1_TAG_OID))
        return false;
    // The BIT STRING follows the whole algorithm SEQUENCE, so parameters after the OID are skipped
    // without being looked at.
    const uint8_t* next = asn1End(algorithm);
    // An empty BIT STRING is refused because its first octet, the unused-bits count, is stepped
    // over below. For an uncompressed P-256 point the contents are 66 octets, leaving 65 for the
    // key parser. The result points into the caller's DER and is valid only as long as that
    // buffer.
    if (asn1ParseHeader(next, static_cast<size_t>(end - next), &bitString) != 0 ||
        !asn1IsUniversal(bitString, ASN1_TAG_BIT_STRING) || bitString.length == 0)
        return false;
    // After the unused-bits octet, up to the end of the outer SEQUENCE.
    *bits = bitString.contents + 1;
    *bitsLength = static_cast<size_t>(end - *bits);
    return true;
}

}  // namespace

KEY* KEY_new(uint32_t type) {
    KEY* key = static_cast<KEY*>(cryptoMalloc(sizeof(KEY)));
    if (key == nullptr) {
        LOG_E("KEY_new: bad pointer allocated for key");
        return nullptr;
    }
    // Null slots are how the KEY functions recognise an unsupported operation, so the handle must
    // be zeroed before the tables are filled.
    std::memset(key, 0, sizeof *key);
    key->type = type;
    cryptoEngineGetOps(key, type);
    KEY_setAsn1Ops(key, type);
    if (key->newImpl == nullptr) {
        LOG_E("KEY_new: bad pointer to key allocator function");
        cryptoFree(key);
        return nullptr;
    }
    // Needs the slots filled above. If it fails there is no key object yet, so only the handle
    // itself is freed.
    key->impl = key->newImpl();
    if (key->impl == nullptr) {
        LOG_E("KEY_new: bad pointer allocated for key data structure");
        cryptoFree(key);
        return nullptr;
    }
    return key;
}

void KEY_free(KEY* key) {
    if (key == nullptr || key->freeImpl == nullptr) return;
    // The key object goes first, since both its pointer and the function that frees it are read
    // from the handle.
    key->freeImpl(key->impl);
    cryptoFree(key);
}

size_t KEY_size(const KEY* key) {
    // Answers 0 for a null handle; KEY_checkKeyPair calls this before its own null check and
    // depends on that.
    if (key == nullptr || key->size == nullptr) return 0;
    return key->size(key->impl);
}

int KEY_generate(KEY* key, const KeyGenParams* params) {
    if (key == nullptr || params == nullptr || key->generate == nullptr) return RK_ERR_BAD_ARG;
    // The generate slot reports success as non-zero, the reverse of this function's result. The
    // same RK_ERR_RSA_OP is returned when an EC key fails.
    return key->generate(key->impl, params) != 0 ? RK_OK : RK_ERR_RSA_OP;
}

int KEY_populate(KEY* key, const uint8_t* publicDer, size_t publicLength, const uint8_t* privateDer,
                 size_t privateLength) {
    if (key == nullptr || key->populate == nullptr) return RK_ERR_BAD_ARG;
    // These stay null with length 0 for a half that isn't supplied, and the populate slot receives
    // them that way; for RSA this leaves the matching component's value alone. Nothing they point
    // to is freed here.
    const uint8_t* public1 = nullptr;
    const uint8_t* public2 = nullptr;
    const uint8_t* privateKey = nullptr;
    size_t public1Length = 0;
    size_t public2Length = 0;
    size_t privateKeyLength = 0;
    if (publicDer != nullptr) {
        const uint8_t* bits = nullptr;
        size_t bitsLength = 0;
        if (!spki_key_bits(publicDer, publicLength, &bits, &bitsLength)) return RK_ERR_SPKI;
        if (key->parsePublic != nullptr &&
            key->parsePublic(bits, bitsLength, &public1, &public1Length, &public2, &public2Length) != 0) {
            LOG_E("Wrong public key");
            return RK_ERR_SPKI;
        }
    }
    // Only the private part is wanted, so null is passed for the four public outputs and a parser
    // in this slot must accept that. Both halves are parsed before populate runs, so malformed DER
    // leaves the key unchanged.
    if (privateDer != nullptr && key->parsePrivate != nullptr &&
        key->parsePrivate(privateDer, privateLength, &privateKey, &privateKeyLength, nullptr, nullptr, nullptr,
                          nullptr) != 0) {
        LOG_E("Wrong private key");
        return RK_ERR_PRIVATE_DER;
    }
    int result = key->populate(&key->impl, public1, public1Length, public2, public2Length, privateKey,
                               privateKeyLength);
    if (result != 0) {
        LOG_E("Can't populate keys: %d", result);
        return result;
    }
    return RK_OK;
}

int KEY_populateKeyPair(KEY* key, const uint8_t* der, size_t length) {
    if (key == nullptr || key->populate == nullptr) {
        LOG_E("Bad populate function ptr registered in KEY data");
        return RK_ERR_BAD_ARG;
    }
    if (der == nullptr || length == 0) {
        LOG_E("Bad ptr to keypair");
        return RK_ERR_BAD_ARG;
    }
    const uint8_t* privateKey = nullptr;
    const uint8_t* modulus = nullptr;
    const uint8_t* exponent = nullptr;
    size_t privateLength = 0;
    size_t modulusLength = 0;
    size_t exponentLength = 0;
    // Mind the order: the parser delivers the private part first and then the public pair, while
    // populate below takes the public pair first. Swapping them would compile without complaint,
    // as the types are the same.
    if (key->parsePrivate != nullptr &&
        key->parsePrivate(der, length, &privateKey, &privateLength, &modulus, &modulusLength, &exponent,
                          &exponentLength) != 0) {
        LOG_E("Wrong public key");
        return RK_ERR_SPKI;
    }
    int result = key->populate(&key->impl, modulus, modulusLength, exponent, exponentLength, privateKey,
                               privateLength);
    if (result != 0) {
        LOG_E("Can't populate keys: %d", result);
        return result;
    }
    return RK_OK;
}

int KEY_buildPrivateKey(const KEY* key, uint8_t* output, size_t* length) {
    if (key == nullptr || key->buildPrivate == nullptr) return RK_ERR_BAD_ARG;
    // The two build slots order their arguments differently: this one takes the output first, the
    // public one the key object first.
    return key->buildPrivate(output, length, key->impl);
}

int KEY_buildPublicKey(const KEY* key, uint8_t* output, size_t* length) {
    if (key == nullptr || key->buildPublic == nullptr) return RK_ERR_BAD_ARG;
    return key->buildPublic(key->impl, output, length);
}

int KEY_sign(KEY* key, uint32_t digestId, const uint8_t* digest, size_t digestLength, uint8_t* signature,
             size_t* signatureLength) {
    if (key == nullptr || key->sign == nullptr) return RK_ERR_BAD_ARG;
    // The slot answers non-zero for success. On entry *signatureLength must describe the buffer:
    // exactly the modulus length for RSA, the capacity for EC, which replaces it with the actual
    // DER length.
    return key->sign(digestId, digest, digestLength, signature, signatureLength, key->impl) != 0 ? RK_OK
                                                                                                  : RK_ERR_SIGN;
}

int KEY_verify(KEY* key, uint32_t digestId, const uint8_t* digest, size_t digestLength,
               const uint8_t* signature, size_t signatureLength) {
    if (key == nullptr || key->verify == nullptr) return RK_ERR_BAD_ARG;
    int result = key->verify(digestId, digest, digestLength, signature, signatureLength, key->impl);
    // The slot's three answers stay apart: 1 is valid, 0 a signature that doesn't match, -1 a
    // check that could not run. An unexpected value is logged and treated like -1, so it can't
    // pass as valid.
    if (result == 1) return RK_OK;
    if (result == 0) return RK_ERR_SIGNATURE_MISMATCH;
    if (result != -1) LOG_E("Unknown verify result");
    return RK_ERR_VERIFY_RUN;
}

int KEY_encrypt(KEY* key, size_t length, const uint8_t* input, uint8_t* output, uint32_t padding) {
    if (key == nullptr || key->encrypt == nullptr) return RK_ERR_BAD_ARG;
    // Here the slot's success value is 0, unlike sign and generate. Specific slot errors are
    // folded into RK_ERR_RSA_OP.
    return key->encrypt(key->impl, length, input, output, padding) == 0 ? RK_OK : RK_ERR_RSA_OP;
}

int KEY_decrypt(KEY* key, size_t capacity, const uint8_t* input, uint8_t* output, uint32_t padding) {
    if (key == nullptr || key->decrypt == nullptr) return RK_ERR_BAD_ARG;
    // Success says nothing about how many bytes of output were filled, because the slot returns
    // only a status.
    return key->decrypt(key->impl, capacity, input, output, padding) == 0 ? RK_OK : RK_ERR_RSA_OP;
}

int KEY_checkKeyPair(KEY* key) {
    size_t size = KEY_size(key);
    uint8_t message[kCheckMessageSize];
    // The cast keeps the comparison signed, so a negative error result also counts as too short;
    // against an unsigned size it would look huge. On a shortfall the whole message is replaced,
    // not just the missing tail.
    if (getRandBlock(message, sizeof message) < static_cast<int>(sizeof message))
        std::memcpy(message, kCheckFallback, sizeof message);
    // A null handle or an empty key gives size 0; asking for 1 byte then keeps a null return
    // meaning only that allocation failed.
    uint8_t* signature = static_cast<uint8_t*>(cryptoMalloc(size != 0 ? size : 1));
    if (signature == nullptr) return RK_ERR_ALLOC;
    int result;
    // Starts as the full buffer size, such as 256 for RSA-2048 or 72 for P-256. After an EC
    // signature it holds the shorter real length, which verification must be given.
    size_t signatureLength = size;
    if (key == nullptr || key->sign == nullptr) {
        result = RK_ERR_BAD_ARG;
    } else if (key->sign(RK_DIGEST_ID_SHA256, message, sizeof message, signature, &signatureLength, key->impl) == 0) {
        result = RK_ERR_SIGN;
    } else {
        // The public half now checks what the private half signed, so a mismatched pair comes back
        // as RK_ERR_SIGNATURE_MISMATCH.
        result = KEY_verify(key, RK_DIGEST_ID_SHA256, message, sizeof message, signature, signatureLength);
    }
    // The branches above set result without returning, so the signature buffer is released on each
    // of them.
    cryptoFree(signature);
    return result;
}
