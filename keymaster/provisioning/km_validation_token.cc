/*
 * Hashes a buffer with SHA-256, signs the digest with a DER private key and can join both into one
 * token. Token building calls the hash-and-sign step, which fills the digest first and then hands
 * it to the secure processor or to one of two OpenSSL helpers, picked by key kind. No state is
 * kept between calls: each helper decodes the key, checks it, signs and frees it.
 */
#include "provisioning/km_validation_token.h"

#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>

#include "km_errors.h"
#include "log/km_log.h"
#include "tee/tz_spu.h"

namespace {

int km_rsa_sign_with_der(const uint8_t* key, size_t key_len, const uint8_t* digest, uint8_t* sig, size_t* sig_len) {
    // d2i advances the pointer it is given, so it gets a copy and key keeps its start.
    const uint8_t* p = key;
    RSA* rsa = d2i_RSAPrivateKey(nullptr, &p, static_cast<long>(key_len));
    if (!rsa) {
        KM_LOGE("%sfail during generating RSA from DER");
        return -1;
    }
    int r = 0;
    // A signature longer than the buffer would overrun it: such keys are refused before signing.
    if (RSA_size(rsa) <= 0 || static_cast<size_t>(RSA_size(rsa)) > KM_SIGN_MAX_SIGNATURE) {
        KM_LOGE("%sRSA key of %d bits is above the supported size", RSA_bits(rsa));
        r = KM_ERROR_UNKNOWN_ERROR;
    } else if (RSA_check_key(rsa) != 1) {
        KM_LOGE("%sRSA_check_key() failed");
        r = KM_ERROR_UNKNOWN_ERROR;
    } else {
        unsigned int n = 0;
        // NID_sha256 names the hash inside the PKCS #1 padding; the signature is as long as the
        // modulus, 256 bytes for a 2048-bit key.
        if (RSA_sign(NID_sha256, digest, KM_SIGN_DIGEST_SIZE, sig, &n, rsa) != 1) {
            KM_LOGE("%sfailed to rsa sign");
            r = KM_ERROR_UNKNOWN_ERROR;
        } else {
            *sig_len = n;
        }
    }
    RSA_free(rsa);  // clears the private numbers
    return r;
}

int km_ec_sign_with_der(const uint8_t* key, size_t key_len, const uint8_t* digest, uint8_t* sig, size_t* sig_len) {
    const uint8_t* p = key;
    EC_KEY* ec = d2i_ECPrivateKey(nullptr, &p, static_cast<long>(key_len));
    if (!ec) {
        KM_LOGE("%sfail during generating EC from DER");
        return -1;
    }
    int r = 0;
    // ECDSA_size() is only an upper bound, as the DER integers vary in length: at most 104 bytes
    // for P-384, often fewer. The real length arrives here.
    unsigned int n = 0;
    if (EC_KEY_check_key(ec) != 1) {
        KM_LOGE("%sEC_KEY_check_key() failed");
        r = -1;
    } else if (ECDSA_size(ec) <= 0 || static_cast<size_t>(ECDSA_size(ec)) > KM_SIGN_MAX_SIGNATURE ||
               ECDSA_sign(0, digest, KM_SIGN_DIGEST_SIZE, sig, &n, ec) != 1) {
        KM_LOGE("%sECDSA_sign() failed");
        r = -1;
    } else {
        *sig_len = n;
    }
    EC_KEY_free(ec);
    return r;
}

}  // namespace

int sign_with_key_256(const uint8_t* data, size_t len, const uint8_t* key, size_t key_len, km_sign_key_kind kind,
                      bool ask_spu, uint8_t digest[KM_SIGN_DIGEST_SIZE], uint8_t* sig, size_t* sig_len) {
    // Null data is refused even when len is 0.
    if (!data || !key || key_len == 0 || !digest || !sig || !sig_len) return -1;
    SHA256(data, len, digest);
    // This device has no secure processor: it answers -100 and signing goes on in software.
    if (ask_spu && tz_spu_sign_hash(key, key_len, digest, sig, sig_len) == 0) return 0;
    // Every kind other than RSA is decoded as an EC key.
    if (kind == KM_SIGN_KEY_RSA) return km_rsa_sign_with_der(key, key_len, digest, sig, sig_len);
    return km_ec_sign_with_der(key, key_len, digest, sig, sig_len);
}

int generate_validation_token(const uint8_t* blob, size_t blob_len, const uint8_t* key, size_t key_len,
                              km_sign_key_kind kind, bool ask_spu, km_bytes* token) {
    uint8_t digest[KM_SIGN_DIGEST_SIZE];
    uint8_t sig[KM_SIGN_MAX_SIGNATURE];
    memset(sig, 0, sizeof(sig));
    size_t sig_len = 0;
    if (sign_with_key_256(blob, blob_len, key, key_len, kind, ask_spu, digest, sig, &sig_len) != 0) {
        KM_LOGE("%ssign_with_key_256() failed");
        return -1;
    }
    // The digest has a fixed size, so no length field is needed: 32 + 256 = 288 bytes for
    // RSA-2048, with the signature starting at offset 32.
    uint8_t* out = static_cast<uint8_t*>(malloc(sizeof(digest) + sig_len));
    if (!out) return -1;
    memcpy(out, digest, sizeof(digest));
    memcpy(out + sizeof(digest), sig, sig_len);
    *token = {out, sizeof(digest) + sig_len};
    return 0;
}
