// The remote-provisioning chain, top first: the certificate that issued the VAK, the VAK
// certificate, and the key's new certificate signed by the VAK.
#include "attestation/km_rkp_chain.h"

#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>

#include "attestation/km_attest_cert.h"
#include "km_errors.h"
#include "attestation/km_attest_keys.h"
#include "attestation/km_cert_helpers.h"
#include "log/km_log.h"

namespace {

// Builds the three-entry chain for a remotely provisioned key. swd_get_rkp_attest_cert_chain
// checks the request and the VAK certificate, has rkp_cert make and sign the new certificate, then
// copies the supplied certificates and encodes the new one into heap buffers the caller takes
// over. The parameter set is both input and workspace: the subject is added to it before the name
// is built. If a step fails after the entries were cleared, whatever they hold is freed again.
constexpr size_t kChainLength = 3;
constexpr size_t kMaxCertLen = 4096;
constexpr char kRkpSubject[] = "Android RKP Key";

// There is no self-signed case here: without a challenge the mode is KM_ATTEST_UNSIGNED. It only
// steers how the issuer name is set, since the signature always comes from the VAK.
int rkp_mode(const km_stack* par) {
    if (km_get_tag(par, KM_TAG_ATTESTATION_CHALLENGE, 0, nullptr) > 0) {
        return km_get_tag(par, KM_TAG_ATTESTATION_KEY_BLOB, 0, nullptr) > 0 ? KM_ATTEST_CALLER_KEY : KM_ATTEST_FACTORY;
    }
    return KM_ATTEST_UNSIGNED;
}

bool copy_param_cert(const km_stack* par, uint32_t tag, km_cert_chain_entry* entry) {
    // A tag given twice is refused like a missing one, so the chain never holds an arbitrary pick.
    const km_asn1_string* v = km_get_tag(par, tag, 0, nullptr) == 1 ? km_get_km_param_value(par, tag, 0) : nullptr;
    if (!v || v->length == 0 || !(entry->data = static_cast<uint8_t*>(malloc(v->length)))) {
        KM_LOGE("%sFailed to get certificate from param");
        return false;
    }
    memcpy(entry->data, v->data, v->length);
    entry->len = v->length;
    return true;
}

bool encode_cert(X509* cert, km_cert_chain_entry* entry) {
    int len = i2d_X509(cert, nullptr);
    // The first i2d_X509 call only measures. A result of 0 or less is an encoding error, and 4096
    // bytes is the largest accepted size.
    if (len <= 0 || static_cast<size_t>(len) > kMaxCertLen) {
        KM_LOGE("%sInvalid cert len: %zu", static_cast<size_t>(len > 0 ? len : 0));
        return false;
    }
    entry->data = static_cast<uint8_t*>(malloc(static_cast<size_t>(len)));
    if (!entry->data) {
        KM_LOGE("%scert_chain memory allocation failed");
        return false;
    }
    // i2d_X509 moves the pointer it is given past the output, so a copy is passed and entry->data
    // keeps the start of the buffer.
    unsigned char* p = entry->data;
    if (i2d_X509(cert, &p) != len) {
        KM_LOGE("%si2d_X509() failed");
        return false;
    }
    entry->len = static_cast<size_t>(len);
    return true;
}

// The new certificate of the key under the VAK issuer; none on failure.
X509* rkp_cert(km_stack* par, EVP_PKEY* pubkey, X509* issuer, int mode) {
    X509* cert = swd_cert_new(par);
    if (!cert || swd_attest_set_issuer_name(issuer, cert, par, mode) != 0 ||
        swd_attest_set_not_before(par, issuer, cert) != 0 || swd_attest_set_not_after(par, issuer, cert) != 0 ||
        swd_cert_copy_auth_keyid_ext(cert, issuer) != 0) {
        X509_free(cert);
        return nullptr;
    }
    km_blob subject = {reinterpret_cast<const uint8_t*>(kRkpSubject), sizeof(kRkpSubject) - 1};
    if (km_add_tag(par, KM_TAG_VORLANE_CERTIFICATE_SUBJECT, &subject, 0) < 0) {
        KM_LOGE("%sAdding tag for subject failed");
        X509_free(cert);
        return nullptr;
    }
    if (km_set_cert_subject_name(cert, par, 0) != 0) {
        X509_free(cert);
        return nullptr;
    }
    if (!X509_set_pubkey(cert, pubkey)) {
        KM_LOGE("%sX509_set_pubkey() failed");
        X509_free(cert);
        return nullptr;
    }
    // This helper gets nothing but the certificate, so the public key must be in it already.
    if (swd_cert_add_subj_keyid_ext(cert) != 0) {
        KM_LOGE("%sswd_cert_add_subj_keyid_ext() failed");
        X509_free(cert);
        return nullptr;
    }
    EVP_PKEY* vak = nullptr;
    bool ok = false;
    if (swd_attest_deserialize_signkey(0, par, KM_TAG_VAK_KEY_BLOB, &vak) != 0) {
        KM_LOGE("%sfailed swd_attest_deserialize_signkey");
    } else if (X509_check_private_key(issuer, vak) != 1) {
        // Signing with a key that does not belong to the issuer certificate would give a chain
        // that cannot be verified, so the pair is checked first.
        KM_LOGE("%sX509_check_private_key() failed. Issuer cert does not match to priv key.");
    } else if (X509_sign(cert, vak, EVP_sha256()) <= 0) {
        // Signing is the last change to the certificate, as the signature covers all the fields
        // set above.
        KM_LOGE("%sX509_sign() failed");
    } else {
        ok = true;
    }
    EVP_PKEY_free(vak);
    if (!ok) {
        X509_free(cert);
        return nullptr;
    }
    return cert;
}

void free_chain(km_cert_chain* chain) {
    for (size_t i = 0; i < chain->count; i++) {
        free(chain->entries[i].data);
        // Clearing the entry keeps a caller that frees the chain after an error from freeing the
        // buffer twice.
        chain->entries[i] = {nullptr, 0};
    }
}

}  // namespace

int swd_get_rkp_attest_cert_chain(km_stack* par, EVP_PKEY* pubkey, km_cert_chain* chain) {
    if (!par || !pubkey || !chain || !chain->entries || chain->count != kChainLength) {
        return KM_ERROR_INVALID_ARGUMENT;
    }
    int mode = rkp_mode(par);
    // The same set stands in for both the key's and the request's parameters, as there is no key
    // blob here.
    if (swd_is_tak_attest(par, par) != 0) {
        KM_LOGE("%sno VAK tag in param, it should be set");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    X509* issuer = swd_get_issuer_cert(par, KM_TAG_VAK_CERT);
    if (!issuer || X509_check_ca(issuer) == 0) {
        X509_free(issuer);
        return KM_ERROR_UNKNOWN_ERROR;
    }
    // Cleared before the first step that can lead to free_chain, which would otherwise free
    // whatever pointers the caller left there. The earlier returns do not touch the entries.
    for (size_t i = 0; i < kChainLength; i++) chain->entries[i] = {nullptr, 0};
    X509* cert = rkp_cert(par, pubkey, issuer, mode);
    // The VAK's issuer certificate is optional: entry 0 stays empty when the request has none.
    bool ok = cert &&
              (km_get_tag(par, KM_TAG_VAK_ISSUER_CERT, 0, nullptr) == 0 ||
               copy_param_cert(par, KM_TAG_VAK_ISSUER_CERT, &chain->entries[0])) &&
              copy_param_cert(par, KM_TAG_VAK_CERT, &chain->entries[1]) && encode_cert(cert, &chain->entries[2]);
    X509_free(cert);
    X509_free(issuer);
    if (!ok) {
        free_chain(chain);
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}
