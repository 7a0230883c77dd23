// Command 38. The key is made by the keymaster's ordinary key generation, so its blob is one
// that every other command accepts as an ATTEST_KEY; only its public key is taken out of the
// certificate that generation makes, and MACed so that a later certificate request can tell
// that the key came from this keymaster.
#include "provisioning/km_rkp_key.h"

#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>

#include "km_errors.h"
#include "params/km_params.h"
#include "der/km_asn1_util.h"
#include "log/km_log.h"
#include "km_commands.h"

namespace {

// Generates an ECDSA P-256 attestation key and returns its key blob together with its public key
// wrapped in a COSE_Mac0. swd_generate_rkp_key fills a request of its own, runs swd_generate_key
// on it and hands the resulting certificate to get_maced_pubkey, which has getEcdsa256KeyFromCert
// pull out the coordinates before it encodes and MACs them. The caller's output is not written
// until the MACed key has passed its checks. The test-mode flag of the incoming request decides
// both the marker in the COSE_Key and the MAC function.
constexpr size_t kMaxRkpOutput = 4096;
constexpr uint32_t kPurposeAttestKey = 7;
constexpr uint32_t kAlgorithmEc = 3;
constexpr uint32_t kEcKeySize = 256;
constexpr uint32_t kDigestSha256 = 4;
constexpr uint32_t kCurveP256 = 1;

// The parameters of the new key, in the order they are added.
bool add_rkp_key_params(km_stack* par) {
    const uint8_t yes = 1;
    const uint64_t no_date = 0;
    // km_add_tag has to give exactly 1. Another result, such as the 0 for a tag that is already
    // there, ends the chain, and the caller then drops the half-filled stack with its request.
    return km_add_tag(par, KM_TAG_PURPOSE, &kPurposeAttestKey, 0) == 1 &&
           km_add_tag(par, KM_TAG_ALGORITHM, &kAlgorithmEc, 0) == 1 &&
           km_add_tag(par, KM_TAG_KEY_SIZE, &kEcKeySize, 0) == 1 &&
           km_add_tag(par, KM_TAG_DIGEST, &kDigestSha256, 0) == 1 &&
           km_add_tag(par, KM_TAG_EC_CURVE, &kCurveP256, 0) == 1 &&
           km_add_tag(par, KM_TAG_NO_AUTH_REQUIRED, &yes, 0) == 1 &&
           km_add_tag(par, KM_TAG_CERTIFICATE_NOT_BEFORE, &no_date, 0) == 1 &&
           km_add_tag(par, KM_TAG_CERTIFICATE_NOT_AFTER, &no_date, 0) == 1;
}

bool usable_output(const km_asn1_string* s) {
    // The pointer tests come first, so an output that generation left unset is refused rather than
    // read.
    return s && s->data && s->length > 0 && s->length <= kMaxRkpOutput;
}

}  // namespace

int32_t getEcdsa256KeyFromCert(const km_rkp_bytes* cert, uint8_t x[32], uint8_t y[32]) {
    if (cert->len == 0) return KM_ERROR_UNEXPECTED_NULL_POINTER;
    const unsigned char* p = cert->data;
    // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets the copy p and
    // cert->data stays where it was.
    X509* x509 = d2i_X509(nullptr, &p, cert->len);
    EVP_PKEY* pkey = nullptr;
    // ec and point are borrowed from pkey through get0 calls: they are not freed here and must not
    // be used after EVP_PKEY_free.
    const EC_KEY* ec = nullptr;
    const EC_POINT* point = nullptr;
    // BN_bn2binpad writes these big-endian with leading zeros, so a coordinate that needs 31 bytes
    // gets one zero byte in front. A number wider than 32 bytes makes it fail instead of being
    // cut.
    BIGNUM* bx = nullptr;
    BIGNUM* by = nullptr;
    // Stays -1 whichever step of the chain fails; control then reaches the shared releases, which
    // accept pointers that are still null.
    int32_t r = -1;
    if (!x509) {
        KM_LOGE("%sd2i_X509 error");
    } else if (!(pkey = X509_get_pubkey(x509))) {
        KM_LOGE("%sX509_get_pubkey error");
    } else if (!(ec = EVP_PKEY_get0_EC_KEY(pkey))) {
        KM_LOGE("%sEVP_PKEY_get0_EC_KEY error");
    } else if (!(point = EC_KEY_get0_public_key(ec))) {
        KM_LOGE("%sEC_KEY_get0_public_key error");
    } else if (!(bx = BN_new()) || !(by = BN_new())) {
        KM_LOGE("%sx,y BN_new error");
    } else if (EC_POINT_get_affine_coordinates_GFp(EC_KEY_get0_group(ec), point, bx, by, nullptr) != 1) {
        KM_LOGE("%sEC_POINT_get_affine_coordinates_GFp error");
    } else if (BN_bn2binpad(bx, x, 32) != 32) {
        KM_LOGE("%sx BN_bn2binpad error");
    } else if (BN_bn2binpad(by, y, 32) != 32) {
        KM_LOGE("%sy BN_bn2binpad error");
    } else {
        r = 0;
    }
    BN_free(bx);
    BN_free(by);
    EVP_PKEY_free(pkey);
    X509_free(x509);
    return r;
}

int32_t get_maced_pubkey(int32_t test_mode, const km_rkp_bytes* cert, km_rkp_buffer* maced_key) {
    if (!cert || !cert->data || !maced_key) return KM_ERROR_INVALID_ARGUMENT;
    uint8_t x[32], y[32];
    int32_t r = getEcdsa256KeyFromCert(cert, x, y);
    if (r != 0) {
        KM_LOGE("%sgetEcdsa256KeyFromCert failed, ret: %d", r);
        return 1;
    }
    vcbor::MapBuilder key;
    key.add(vcbor::kCoseKeyKty, vcbor::Int(vcbor::kCoseKtyEc2))
        .add(vcbor::kCoseKeyAlg, vcbor::Int(vcbor::kCoseAlgEs256))
        .add(vcbor::kCoseKeyCrv, vcbor::Int(vcbor::kCoseCrvP256))
        .add(vcbor::kCoseKeyX, vcbor::Bstr(x, sizeof x))
        .add(vcbor::kCoseKeyY, vcbor::Bstr(y, sizeof y));
    // Added before encoding, so the MAC covers the marker. check_maced_key looks only for its
    // presence, which is why a null value is enough.
    if (test_mode) key.add(KM_RKP_TEST_KEY_MARKER, vcbor::Null());
    vcbor::Bytes cose_key = vcbor::Encode(key.finish_canonical());
    if (cose_key.empty()) {
        KM_LOGE("%smacedKey: vec2blob failed");
        return 1;
    }
    std::string error;
    vcbor::Item mac0 = vcbor::constructCoseMac0(km_rkp_mac_function(test_mode != 0), {}, cose_key, &error);
    if (!mac0) {
        KM_LOGE("%sconstructCoseMac0 failed. err: %s", error.c_str());
        return 1;
    }
    vcbor::Bytes encoded = vcbor::Encode(mac0);
    // encoded dies with this function, so the caller gets a heap copy. An empty encoding and a
    // failed allocation both end in a null blob, and *maced_key is left as it was.
    uint8_t* blob = encoded.empty() ? nullptr : static_cast<uint8_t*>(OPENSSL_malloc(encoded.size()));
    if (!blob) {
        KM_LOGE("%smacedKey: vec2blob failed");
        return 1;
    }
    memcpy(blob, encoded.data(), encoded.size());
    *maced_key = {blob, static_cast<uint32_t>(encoded.size())};
    return 0;
}

int32_t swd_generate_rkp_key(const KM_INDATA* in, KM_OUTDATA* out) {
    uint32_t test_mode = km_get_ASN1_INTEGER_u32(in->int0);
    if (test_mode) KM_LOGW("%stest_mode: %d", static_cast<int>(test_mode));
    // The result when an allocation or a tag fails, since those paths set no code of their own.
    int32_t code = KM_ERROR_UNKNOWN_ERROR;
    km_rkp_buffer maced = {nullptr, 0};
    KM_INDATA* gen_in = KM_INDATA_new();
    KM_OUTDATA* gen_out = KM_OUTDATA_new();
    if (gen_in && gen_out) {
        gen_in->par = km_sk_new_null();
        if (!gen_in->par || !add_rkp_key_params(gen_in->par)) {
            KM_LOGE("%sAdding tags for rkp key generation failed.");
        } else if ((code = swd_generate_key(gen_in, gen_out)) != 0) {
            KM_LOGE("%sRKP ECDSA P256 key generation failed, ret: %d", code);
        } else if (!usable_output(gen_out->bin0) || !usable_output(gen_out->bin1)) {
            KM_LOGE("%sInvaild output for RKP ECDSA P256 key");
            code = KM_ERROR_UNEXPECTED_NULL_POINTER;
        } else {
            // Only a view of gen_out's certificate, so gen_out has to outlive the get_maced_pubkey
            // call.
            km_rkp_bytes cert = {gen_out->bin0->data, static_cast<uint32_t>(gen_out->bin0->length)};
            if ((code = get_maced_pubkey(static_cast<int32_t>(test_mode), &cert, &maced)) != 0) {
                KM_LOGE("%sget_maced_pubkey failed, ret: %d", code);
            } else if (!maced.data || maced.len > kMaxRkpOutput) {
                KM_LOGE("%soutput of get_maced_pubkey is invalid");
                code = KM_ERROR_UNEXPECTED_NULL_POINTER;
            } else if (!(out->bin0 = km_set_ASN1_OCTET_STRING(maced.data, maced.len))) {
                KM_LOGE("%skm_set_ASN1_OCTET_STRING failed");
                code = KM_ERROR_MEMORY_ALLOCATION_FAILED;
            } else {
                out->bin1 = gen_out->bin1;  // the key blob, exactly as generation made it
                // Ownership has moved to out; without this, KM_OUTDATA_free below would release
                // the blob that the caller receives.
                gen_out->bin1 = nullptr;
                code = 0;
            }
        }
    }
    KM_INDATA_free(gen_in);
    KM_OUTDATA_free(gen_out);
    OPENSSL_free(maced.data);
    // Negative keymaster codes are logged and folded into 1, so -32 for a bad output comes back as
    // 1. Zero and positive codes pass through unchanged.
    if (code < 0) {
        KM_LOGE("%sswd_generate_rkp_key() failed. ret:%d", code);
        return 1;
    }
    return code;
}
