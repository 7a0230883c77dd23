// The RSA key record, its generation, population and component export, and the raw RSA
// operations beneath the PKCS#1 encodings.

#include "crypto/crypto_rsa.h"

#include "common/log/log.h"
#include "common/rk_errors.h"
#include "common/tee/crypto_alloc.h"
#include "crypto/openssl_mini/bn_fixed.h"
#include "crypto/openssl_mini/err_mark.h"

#include <openssl/rsa.h>

#include <climits>
#include <cstring>
#include <initializer_list>

namespace {

// Every big number of the record is treated as secret: its digits are wiped when it goes.
void clear_component(RsaKey* key, uint32_t index) {
    // BN_clear_free ignores null, and resetting the pointer makes a second clear harmless.
    // Generation relies on both when it clears a slot and later clears all of them again after a
    // failed copy.
    BN_clear_free(key->component[index]);
    key->component[index] = nullptr;
}

bool read_component(BIGNUM** target, const uint8_t* bytes, size_t length) {
    // BN_bin2bn takes an int length, so a larger size_t has to be refused before the cast. An
    // existing number is overwritten in place; a length of 0 sets it to zero.
    if (length > INT_MAX) return false;
    if (*target == nullptr) *target = BN_new();
    if (*target == nullptr) return false;
    return BN_bin2bn(bytes, static_cast<int>(length), *target) != nullptr;
}

// Raises x (k bytes of input) to `exponent` mod n; the secret exponent runs in constant time.
int exponentiate(const RsaKey* key, const BIGNUM* exponent, bool secret, const uint8_t* input,
                 uint8_t* output) {
    // The modulus is fetched with a null test on the key because this runs before the shared
    // argument check below.
    const BIGNUM* n = key != nullptr ? key->component[RSA_COMPONENT_N] : nullptr;
    if (n == nullptr || exponent == nullptr || input == nullptr || output == nullptr) return RK_ERR_RSA_OP;
    OsslErrorMark mark;
    size_t k = CRYPTO_RSA_size(key);
    // k is 0 when the modulus has fewer than 8 bits; there would be no input or output bytes to
    // work on.
    if (k == 0) return RK_ERR_RSA_OP;
    BN_CTX* context = BN_CTX_new();
    BIGNUM* x = BN_new();
    BIGNUM* y = BN_new();
    int result = RK_ERR_RSA_OP;
    // The input must represent a number below n, otherwise different inputs would reduce to the
    // same residue. All failures fall through to the one cleanup below, whose free functions
    // accept null.
    if (context != nullptr && x != nullptr && y != nullptr &&
        BN_bin2bn(input, static_cast<int>(k), x) != nullptr && BN_cmp(x, n) < 0) {
        // The constant-time variant keeps the run time from depending on the bits of d. It needs
        // an odd modulus, so an even n ends in RK_ERR_RSA_OP on the private path.
        int ok = secret ? BN_mod_exp_mont_consttime(y, x, exponent, n, context, nullptr)
                        : BN_mod_exp(y, x, exponent, n, context);
        // Output is written only now, after the input was copied into x, which is why both may be
        // the same buffer. It takes k bytes, 256 for a 2048-bit modulus.
        if (ok == 1 && CRYPTO_bn_to_fixed(y, output, k) == RK_OK) result = RK_OK;
    }
    // x or y may hold plaintext or a padded block, so both are wiped and not merely freed.
    BN_clear_free(x);
    BN_clear_free(y);
    BN_CTX_free(context);
    return result;
}

}  // namespace

RsaKey* CRYPTO_RSA_new() { return static_cast<RsaKey*>(cryptoMalloc(sizeof(RsaKey))); }

void CRYPTO_RSA_free(RsaKey* key) {
    if (key == nullptr) return;
    for (uint32_t i = 0; i < RSA_COMPONENT_COUNT; ++i) clear_component(key, i);
    cryptoFree(key);
}

int CRYPTO_RSA_generate(RsaKey* key, const KeyGenParams* params) {
    if (key == nullptr || params == nullptr) return RK_ERR_BAD_ARG;
    OsslErrorMark mark;
    BIGNUM* exponent = BN_new();
    // BN_free accepts null, so one branch covers a failed allocation and a failed assignment.
    if (exponent == nullptr || BN_set_word(exponent, params->exponent) != 1) {
        BN_free(exponent);
        return 0;
    }
    RSA* rsa = RSA_new();
    // The bound on bits is tested before the cast to int, and short-circuiting keeps a null rsa
    // out of the generator. If generation fails, the components already in the record stay as they
    // were.
    int ok = rsa != nullptr && params->bits <= INT_MAX &&
             RSA_generate_key_ex(rsa, static_cast<int>(params->bits), exponent, nullptr) == 1;
    BN_free(exponent);
    if (ok) {
        // The get0 calls lend pointers that belong to rsa and die with RSA_free below, so the
        // record needs its own copies made with BN_dup.
        const BIGNUM* parts[RSA_COMPONENT_COUNT] = {};
        RSA_get0_key(rsa, &parts[RSA_COMPONENT_N], &parts[RSA_COMPONENT_E], &parts[RSA_COMPONENT_D]);
        RSA_get0_factors(rsa, &parts[RSA_COMPONENT_P], &parts[RSA_COMPONENT_Q]);
        RSA_get0_crt_params(rsa, &parts[RSA_COMPONENT_DMP1], &parts[RSA_COMPONENT_DMQ1],
                            &parts[RSA_COMPONENT_IQMP]);
        for (uint32_t i = 0; i < RSA_COMPONENT_COUNT; ++i) {
            // Releases the number of an earlier generation or population before the slot is
            // overwritten; otherwise it would leak unwiped.
            clear_component(key, i);
            key->component[i] = parts[i] != nullptr ? BN_dup(parts[i]) : nullptr;
            if (key->component[i] == nullptr) ok = 0;
        }
        // The record is filled completely or left empty: if one copy fails, the components already
        // duplicated are wiped too. The old key is gone by then.
        if (!ok) {
            for (uint32_t i = 0; i < RSA_COMPONENT_COUNT; ++i) clear_component(key, i);
        }
    }
    RSA_free(rsa);
    return ok ? 1 : 0;
}

size_t CRYPTO_RSA_size(const RsaKey* key) {
    if (key == nullptr || key->component[RSA_COMPONENT_N] == nullptr) return 0;
    // Whole bytes of the modulus, for example 2048 / 8 = 256.
    return static_cast<size_t>(BN_num_bits(key->component[RSA_COMPONENT_N])) / 8;
}

int CRYPTO_RSA_populate_keys(RsaKey** key, const uint8_t* n, size_t nLength, const uint8_t* e,
                             size_t eLength, const uint8_t* d, size_t dLength) {
    if (key == nullptr || *key == nullptr) {
        LOG_E("CRYPTO_RSA_populate_keys: key is NULL");
        return RK_ERR_BAD_ARG;
    }
    OsslErrorMark mark;
    RsaKey* record = *key;
    // Makes sure n, e and d exist before anything is read. A part passed as null keeps its earlier
    // value, or zero if it was created here; the other five components are not touched.
    for (uint32_t i : {RSA_COMPONENT_N, RSA_COMPONENT_E, RSA_COMPONENT_D}) {
        if (record->component[i] == nullptr) record->component[i] = BN_new();
        if (record->component[i] == nullptr) return RK_ERR_BAD_ARG;
    }
    // The parts are read in turn without rollback, so a failure on e or d leaves the parts before
    // it already replaced.
    if (n != nullptr && !read_component(&record->component[RSA_COMPONENT_N], n, nLength))
        return RK_ERR_COMPONENT;
    if (e != nullptr && !read_component(&record->component[RSA_COMPONENT_E], e, eLength))
        return RK_ERR_COMPONENT;
    if (d != nullptr && !read_component(&record->component[RSA_COMPONENT_D], d, dLength))
        return RK_ERR_COMPONENT;
    return RK_OK;
}

int RSA_KEY_get(const RsaKey* key, uint32_t component, uint8_t** buffer, size_t* length) {
    // The range test on component comes before the array access and guards it through
    // short-circuiting, so the order of these conditions matters.
    if (key == nullptr || buffer == nullptr || length == nullptr || component >= RSA_COMPONENT_COUNT ||
        key->component[component] == nullptr)
        return RK_ERR_BAD_ARG;
    const BIGNUM* number = key->component[component];
    int result = CRYPTO_bn_export(number, buffer, length);
    // Despite its name, this code means here that an RSA component was not written whole; it is
    // logged and passed on unchanged.
    if (result == RK_ERR_EC_POPULATE) LOG_E("RSA_KEY_get: wrote incomplete BIGNUM");
    return result;
}

int RSA_KEY_get_n(const RsaKey* k, uint8_t** b, size_t* l) { return RSA_KEY_get(k, RSA_COMPONENT_N, b, l); }
int RSA_KEY_get_e(const RsaKey* k, uint8_t** b, size_t* l) { return RSA_KEY_get(k, RSA_COMPONENT_E, b, l); }
int RSA_KEY_get_d(const RsaKey* k, uint8_t** b, size_t* l) { return RSA_KEY_get(k, RSA_COMPONENT_D, b, l); }
int RSA_KEY_get_p(const RsaKey* k, uint8_t** b, size_t* l) { return RSA_KEY_get(k, RSA_COMPONENT_P, b, l); }
int RSA_KEY_get_q(const RsaKey* k, uint8_t** b, size_t* l) { return RSA_KEY_get(k, RSA_COMPONENT_Q, b, l); }
int RSA_KEY_get_dmp1(const RsaKey* k, uint8_t** b, size_t* l) { return RSA_KEY_get(k, RSA_COMPONENT_DMP1, b, l); }
int RSA_KEY_get_dmq1(const RsaKey* k, uint8_t** b, size_t* l) { return RSA_KEY_get(k, RSA_COMPONENT_DMQ1, b, l); }
int RSA_KEY_get_iqmp(const RsaKey* k, uint8_t** b, size_t* l) { return RSA_KEY_get(k, RSA_COMPONENT_IQMP, b, l); }

int CRYPTO_RSA_public_op(const RsaKey* key, const uint8_t* input, uint8_t* output) {
    // The null test is needed because the exponent is read from the key before exponentiate can
    // check it. The exponent e is public, so the variable-time path is used.
    return exponentiate(key, key != nullptr ? key->component[RSA_COMPONENT_E] : nullptr, false, input, output);
}

int CRYPTO_RSA_private_op(const RsaKey* key, const uint8_t* input, uint8_t* output) {
    // Computes with n and d alone and leaves p, q and the CRT values unused. Keys populated with
    // only n, e and d therefore work here just like generated ones.
    return exponentiate(key, key != nullptr ? key->component[RSA_COMPONENT_D] : nullptr, true, input, output);
}

int CRYPTO_RSA_sign(uint32_t digestId, const uint8_t* digest, size_t digestLength,
                    uint8_t* signature, size_t* length, RsaKey* key) {
    // Turns the 0-or-negative result into the slot's 1 or 0; the particular error code is lost
    // here.
    return CRYPTO_RSA_sign_pkcs1(key, digestId, digest, digestLength, signature, length) == RK_OK ? 1 : 0;
}

int CRYPTO_RSA_verify(uint32_t digestId, const uint8_t* digest, size_t digestLength,
                      const uint8_t* signature, size_t signatureLength, RsaKey* key) {
    // Every failure becomes 0, bad arguments included, so KEY_verify reports
    // RK_ERR_SIGNATURE_MISMATCH for each of them on an RSA key.
    return CRYPTO_RSA_verify_pkcs1(key, digestId, digest, digestLength, signature, signatureLength) == RK_OK
               ? 1
               : 0;
}

int CRYPTO_RSA_encrypt(RsaKey* key, size_t length, const uint8_t* input, uint8_t* output,
                       uint32_t padding) {
    // Only PKCS#1 v1.5 is offered; other identifiers are refused before the key is used.
    if (padding != RK_PADDING_PKCS1) {
        LOG_E("Invalid padding");
        return RK_ERR_BAD_ARG;
    }
    return CRYPTO_RSA_pad_op(key, RSA_PAD_MODE_PUBLIC, length, input, output);
}

int CRYPTO_RSA_decrypt(RsaKey* key, size_t capacity, const uint8_t* input, uint8_t* output,
                       uint32_t padding) {
    if (padding != RK_PADDING_PKCS1) {
        LOG_E("Invalid padding");
        return RK_ERR_BAD_ARG;
    }
    // The unpadding takes the capacity through this pointer and puts the message length back in
    // it. That length stays in the local copy; the caller receives only the status.
    size_t length = capacity;
    return CRYPTO_RSA_unpad_op(key, RSA_PAD_MODE_PRIVATE, &length, input, output);
}
