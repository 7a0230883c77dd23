// The BCC and the factory-key certificate chain. The BCC certificate is signed by the key it
// certifies; what ties the key to this device for the provisioning server is the VAK chain.
#include "provisioning/km_rkp_bcc.h"

#include <halvex/curve25519.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "attestation/km_rkp_chain.h"
#include "km_errors.h"
#include "log/km_log.h"
#include "tee/tz_keys.h"

namespace {

// Map keys of the certificate payload that GenerateBcc signs; changing one changes the signed
// bytes and where a verifier finds the value.
constexpr int64_t kLabelIssuer = 1;
constexpr int64_t kLabelSubject = 2;
constexpr int64_t kLabelSubjectPublicKey = -4670552;
constexpr int64_t kLabelKeyUsage = -4670553;
constexpr uint8_t kKeyUsageCertSign = 0x20;
// Used twice: as the issuer inside the BCC certificate and as the key of the map that
// CreateVakCertChain returns, so a change alters both structures.
constexpr char kSignerName[] = "vorlane";
constexpr size_t kChainLength = 3;

}  // namespace

// Turns a 32-byte seed into a key pair, describes the public half as a COSE_Key, and signs a
// payload holding that key with its own private half. Both outputs are written only after the last
// step that can fail, so on an error the caller's buffer and item keep their old contents.
int32_t GenerateBcc(bool test_mode, uint8_t private_key[KM_BCC_PRIVATE_KEY_SIZE], vcbor::Item* bcc) {
    uint8_t priv[KM_BCC_PRIVATE_KEY_SIZE] = {};
    uint8_t pub[32] = {};
    uint8_t seed[32];
    if (!test_mode) {
        int r = tz_get_key_ex(seed, TZ_KEY_RKP_SEED, nullptr, 0);
        if (r != 0) {
            KM_LOGE("%stz_get_key_ex for rkp_dk failed. ret: %d", r);
            return r;
        }
    } else if (RAND_bytes(seed, sizeof seed) != 1) {
        OPENSSL_cleanse(seed, sizeof seed);
        KM_LOGE("%sMaking seed for Bcc failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    // The same seed gives the same pair, which keeps the production key stable across requests.
    // The 64 bytes of `priv` are the seed followed by the public key, a layout CreateVakCertChain
    // relies on.
    ED25519_keypair_from_seed(pub, priv, seed);
    OPENSSL_cleanse(seed, sizeof seed);

    vcbor::Item cose_key = vcbor::MapBuilder()
                               .add(vcbor::kCoseKeyKty, vcbor::Int(vcbor::kCoseKtyOkp))
                               .add(vcbor::kCoseKeyAlg, vcbor::Int(vcbor::kCoseAlgEdDsa))
                               .add(vcbor::kCoseKeyCrv, vcbor::Int(vcbor::kCoseCrvEd25519))
                               .add(vcbor::kCoseKeyX, vcbor::Bstr(pub, sizeof pub))
                               .finish_canonical();
    static const uint8_t kKeyUsage[] = {kKeyUsageCertSign};
    // The subject key is the encoded COSE_Key wrapped in a byte string, not a nested map.
    vcbor::Bytes payload = vcbor::Encode(vcbor::MapBuilder()
                                             .add(kLabelIssuer, vcbor::Tstr(kSignerName))
                                             .add(kLabelSubject, vcbor::Tstr("DK/device-unique key"))
                                             .add(kLabelSubjectPublicKey, vcbor::Bstr(vcbor::Encode(cose_key)))
                                             .add(kLabelKeyUsage, vcbor::Bstr(kKeyUsage, sizeof kKeyUsage))
                                             .finish_canonical());
    // Logged when encoding the payload gave nothing, since constructCoseSign1 is then skipped and
    // sets no text.
    std::string error = "Out of memory";
    vcbor::Item sign1;
    if (!payload.empty()) sign1 = vcbor::constructCoseSign1(vcbor::ByteView(priv, sizeof priv), payload, {}, &error);
    if (!sign1) {
        OPENSSL_cleanse(priv, sizeof priv);
        KM_LOGE("%sconstructCoseSign1 failed: %s", error.c_str());
        return KM_ERROR_UNKNOWN_ERROR;
    }
    vcbor::Item chain = vcbor::Array({cose_key, sign1});
    if (!chain) {
        OPENSSL_cleanse(priv, sizeof priv);
        return KM_ERROR_UNKNOWN_ERROR;
    }
    memcpy(private_key, priv, sizeof priv);
    OPENSSL_cleanse(priv, sizeof priv);
    *bcc = std::move(chain);
    return 0;
}

int32_t CreateVakCertChain(km_stack* par, const uint8_t private_key[KM_BCC_PRIVATE_KEY_SIZE], vcbor::Item* chain) {
    // Only the first 32 bytes are passed: a raw Ed25519 private key is the seed, and the public
    // half is recomputed from it.
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, private_key, 32);
    if (!key) {
        KM_LOGE("%sEVP_PKEY_new_raw_private_key() failed.");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    // Zeroed so that the data pointers start null; the cleanup loop can then free all three
    // entries even if the chain maker filled only some.
    auto* entries = static_cast<km_cert_chain_entry*>(calloc(kChainLength, sizeof(km_cert_chain_entry)));
    if (!entries) {
        EVP_PKEY_free(key);
        KM_LOGE("%scert_chain memory allocation failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    km_cert_chain certs = {entries, kChainLength};
    int32_t status = swd_get_rkp_attest_cert_chain(par, key, &certs);
    if (status != 0) {
        KM_LOGW("%srkp cert chain generation failed. ret: %d", status);
    } else {
        vcbor::ArrayBuilder array;
        // An entry without data becomes an empty byte string, so the other certificates keep their
        // positions.
        for (size_t i = 0; i < kChainLength; i++) array.add(vcbor::Bstr(entries[i].data, entries[i].data ? entries[i].len : 0));
        vcbor::Item map = vcbor::MapBuilder().add(kSignerName, array.finish()).finish();
        if (map) {
            *chain = std::move(map);
        } else {
            status = KM_ERROR_UNKNOWN_ERROR;
        }
    }
    for (size_t i = 0; i < kChainLength; i++) free(entries[i].data);
    free(entries);
    EVP_PKEY_free(key);
    return status;
}
