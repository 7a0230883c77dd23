// The attestation builder: command 14, and the certificate of every new RSA or EC key made by
// generation or import.
#include <openssl/x509.h>

#include <cstdlib>

#include "attestation/km_attest_cert.h"
#include "km_errors.h"
#include "params/km_tag_values.h"
#include "attestation/km_attest_keys.h"
#include "attestation/km_cert_helpers.h"
#include "attestation/km_device_ids.h"
#include "attestation/km_key_attest.h"
#include "keys/km_root_of_trust.h"
#include "keys/km_integrity.h"
#include "keys/km_key_blob.h"
#include "keys/km_key_characteristics.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "km_commands.h"
#include "keys/swd_configure.h"
#include "tee/tz_keys.h"

// Turns a key blob and attestation parameters into a DER certificate for that key. The mode is
// chosen from the request, then run_attestation opens the key, checks what may be attested, fills
// a new certificate, signs it and stores the result. All steps share one attest_ctx and stop at
// the first error, and its owned objects are released in one place. The order matters: the checks
// can change the parameter set that the key description is built from, and signing must follow the
// last change to the certificate.
int swd_is_attest_integrity_required(const km_stack* par) {
    uint8_t required = 0;
    int count = km_get_tag(par, KM_TAG_VORLANE_INTEGRITY_REQUIRED, 0, &required);
    if (count < 0) {
        KM_LOGE("%sFailed to get tag");
        return 0;
    }
    return count == 1 && required;
}

namespace {

constexpr char kDeviceIdsIssuer[] = "vorlaneDeviceIds";

// Everything one attestation holds; released together on every path.
struct attest_ctx {
    // in, par and own_key are borrowed from the caller; attest_ctx_release frees only key, issuer,
    // cert and pubkey.
    const KM_INDATA* in;
    km_stack* par;  // the attestation parameters
    EVP_PKEY* own_key;
    int mode;
    int tak;
    uint32_t algorithm;
    KM_KEY_BLOB* key;
    // Loaded only in KM_ATTEST_FACTORY mode; in the other modes it stays null.
    X509* issuer;
    X509* cert;
    EVP_PKEY* pubkey;
};

void attest_ctx_release(attest_ctx* ctx) {
    KM_KEY_BLOB_free(ctx->key);
    X509_free(ctx->issuer);
    X509_free(ctx->cert);
    EVP_PKEY_free(ctx->pubkey);
}

bool has(const km_stack* par, uint32_t tag) { return km_get_tag(par, tag, 0, nullptr) > 0; }

// A challenge decides first. With one, a key blob in the request selects the caller's key and
// otherwise a factory key signs; without one, the purposes SIGN or ATTEST_KEY select self-signing.
// Later steps test for a challenge with mode >= KM_ATTEST_FACTORY, so the numeric order of the
// modes matters.
int attest_mode(const km_stack* par) {
    if (has(par, KM_TAG_ATTESTATION_CHALLENGE)) {
        return has(par, KM_TAG_ATTESTATION_KEY_BLOB) ? KM_ATTEST_CALLER_KEY : KM_ATTEST_FACTORY;
    }
    bool signs = km_has_purpose(par, KM_PURPOSE_SIGN) || km_has_purpose(par, KM_PURPOSE_ATTEST_KEY);
    return signs ? KM_ATTEST_SELF_SIGNED : KM_ATTEST_UNSIGNED;
}

int swd_validate_attest_challenge(const km_stack* par) {
    const km_asn1_string* c = km_get_tag(par, KM_TAG_ATTESTATION_CHALLENGE, 0, nullptr) == 1
                                  ? km_get_km_param_value(par, KM_TAG_ATTESTATION_CHALLENGE, 0)
                                  : nullptr;
    // The limit is inclusive: 128 bytes pass and 129 are refused. A challenge given twice is
    // refused as well.
    if (!c || c->length > KM_ATTEST_CHALLENGE_MAX) {
        KM_LOGE("%sInvalid attest_challenge or length");
        return KM_ERROR_INVALID_INPUT_LENGTH;
    }
    return 0;
}

// Steps up to the opened key: mode, purposes, binding inputs, the blob and its algorithm.
int open_key(attest_ctx* ctx) {
    if (ctx->mode >= KM_ATTEST_FACTORY && !has(ctx->par, KM_TAG_ATTESTATION_APPLICATION_ID)) {
        return KM_ERROR_ATTESTATION_APPLICATION_ID_MISSING;
    }
    // The count covers all purposes in the request: ATTEST_KEY alone gives 1 and passes,
    // ATTEST_KEY with SIGN gives 2 and is refused.
    if (km_has_purpose(ctx->par, KM_PURPOSE_ATTEST_KEY) && km_get_tag(ctx->par, KM_TAG_PURPOSE, 0, nullptr) > 1) {
        KM_LOGE("%sATTEST_KEY cannot be combined with any other purpose.");
        return KM_ERROR_INCOMPATIBLE_PURPOSE;
    }
    // Both blobs (the key and a caller's attestation key) open as for every other command: with
    // the device's own root of trust and integrity status, never values the client names. Adding
    // either leaves a value already in the set alone, so the client's are stripped first; else an
    // old root of trust or a clean integrity status in the request would open a key that no other
    // command opens any more, and attest it as if the device were still in that state.
    if (km_strip_tee_tags(ctx->par) != 0) return KM_ERROR_UNKNOWN_ERROR;
    if (swd_add_rot(ctx->par) != 0) return KM_ERROR_IMPORTED_KEY_DECRYPTION_FAILED;
    if (swd_add_integrity_status(ctx->par) != 0) return KM_ERROR_UNKNOWN_ERROR;
    // Needs the root of trust and integrity status added just above, since the blob is opened
    // against ctx->par.
    int r = swd_key_deserialize(ctx->in->key, ctx->par, &ctx->key);
    if (r != 0) return r;
    // The algorithm is read from the opened key, not from the request, so a client cannot relabel
    // the key.
    if (km_get_tag(ctx->key->par, KM_TAG_ALGORITHM, 0, &ctx->algorithm) != 1) {
        KM_LOGE("%sFailed to get tag KM_TAG_ALGORITHM");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (ctx->algorithm != KM_ALGORITHM_RSA && ctx->algorithm != KM_ALGORITHM_EC) {
        KM_LOGE("%serror: algorithm invalid");
        return KM_ERROR_INCOMPATIBLE_ALGORITHM;
    }
    return 0;
}

// The family, the challenge, device identifiers and the device's state.
int check_attestation(attest_ctx* ctx) {
    // A caller's key always counts as TAK, whatever the tags say, so the VAK branches below do not
    // apply to it.
    ctx->tak = ctx->mode == KM_ATTEST_CALLER_KEY ? 1 : swd_is_tak_attest(ctx->key->par, ctx->par);
    bool challenge = ctx->mode >= KM_ATTEST_FACTORY;
    if (challenge) {
        int r = swd_validate_attest_challenge(ctx->par);
        if (r != 0) return r;
    }
    if (ctx->tak) {
        // Identifiers are compared with the stored record only when the request names one; a
        // request without them needs no KM_TAG_DEVICE_IDS.
        if (km_has_device_id_request(ctx->par) && swd_attest_ids_params(ctx->par) != 0) {
            return KM_ERROR_CANNOT_ATTEST_IDS;
        }
    } else if (!swd_is_attest_integrity_required(ctx->par) && tz_check_oem() != 0) {
        KM_LOGE("%sVAK cannot be used for the compromised device");
        return KM_ERROR_DEVICE_COMPROMISED;
    }
    if (ctx->mode == KM_ATTEST_FACTORY) {
        // The certificate tag depends on family and algorithm, so both must be settled before this
        // point.
        ctx->issuer = swd_get_issuer_cert(ctx->par, km_factory_cert_tag(ctx->tak, ctx->algorithm));
        if (!ctx->issuer) return KM_ERROR_UNKNOWN_ERROR;
    }
    if (!ctx->tak && km_vendor_issuer_starts_with(ctx->key->par, ctx->par, kDeviceIdsIssuer)) {
        // Replaces serial, IMEI and device values in ctx->par, so it has to come before
        // add_key_description. Without an issuer it ends in KM_ERROR_CANNOT_ATTEST_IDS, as there
        // is no subject to compare with.
        return swd_attest_check_device_id(ctx->key->par, ctx->par, ctx->issuer);
    }
    return 0;
}

// Fills in what comes from the issuer and the request: issuer name, validity and, for VAK, the
// authority key identifier. Subject, public key and signature follow in later steps.
int make_shell(attest_ctx* ctx) {
    ctx->cert = swd_cert_new(ctx->par);
    if (!ctx->cert || swd_attest_set_issuer_name(ctx->issuer, ctx->cert, ctx->par, ctx->mode) != 0) {
        return KM_ERROR_UNKNOWN_ERROR;
    }
    int r = swd_attest_set_not_before(ctx->par, ctx->issuer, ctx->cert);
    if (r == 0) r = swd_attest_set_not_after(ctx->par, ctx->issuer, ctx->cert);
    if (r != 0) return r;
    if (!ctx->tak && swd_cert_copy_auth_keyid_ext(ctx->cert, ctx->issuer) != 0) return KM_ERROR_UNKNOWN_ERROR;
    return 0;
}

int add_key_description(attest_ctx* ctx) {
    KM_KEY_DESCRIPTION* desc = nullptr;
    int r = build_attestation_record(ctx->key->par, ctx->par, ctx->algorithm, &desc);
    if (r != 0) return r;
    uint8_t* der = nullptr;
    size_t len = 0;
    // The record is freed right after encoding, on success and failure alike, because only the DER
    // is used from here on.
    bool encoded = km_record_to_der(&KM_KEY_DESCRIPTION_type, desc, &der, &len);
    KM_KEY_DESCRIPTION_free(desc);
    if (!encoded) {
        KM_LOGE("%si2d_KM_KEY_DESCRIPTION() failed");
        return KM_ERROR_INVALID_INPUT_LENGTH;
    }
    // value only borrows der, and swd_cert_add_ext_by_oid leaves it with the caller, so der is
    // freed afterwards whatever the result.
    km_asn1_string value = {KM_V_OCTET_STRING, der, len};
    r = swd_cert_add_ext_by_oid(ctx->cert, &value, KM_KEY_DESCRIPTION_OID, 0);
    free(der);
    return r == 0 ? 0 : KM_ERROR_UNKNOWN_ERROR;
}

int swd_attest_set_subj_pubkey(attest_ctx* ctx) {
    // The parsed key includes the private part; X509_set_pubkey puts only the public part into the
    // certificate.
    ctx->pubkey = km_parse_private_key(ctx->key->key, km_private_key_type(ctx->algorithm, ctx->key->par, ctx->par));
    if (!ctx->pubkey) {
        KM_LOGE("%sd2i failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (!X509_set_pubkey(ctx->cert, ctx->pubkey)) {
        KM_LOGE("%sX509_set_pubkey() failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    // Must follow X509_set_pubkey, because the identifier is made from the certificate alone.
    if (!ctx->tak && swd_cert_add_subj_keyid_ext(ctx->cert) != 0) return KM_ERROR_UNKNOWN_ERROR;
    return 0;
}

// Builds all three values before touching out, so a failed allocation leaves the earlier contents
// in place. After that nothing can fail, and each old value is freed as its replacement goes in.
int store_result(attest_ctx* ctx, KM_OUTDATA* out) {
    km_asn1_string* der = km_cert_to_der(ctx->cert);
    km_asn1_string* alg = km_set_ASN1_INTEGER(ctx->algorithm);
    km_asn1_string* flag = km_set_ASN1_INTEGER_u64(static_cast<uint64_t>(ctx->tak));
    if (!der || !alg || !flag) {
        km_asn1_string_free(der);
        km_asn1_string_free(alg);
        km_asn1_string_free(flag);
        return KM_ERROR_UNKNOWN_ERROR;
    }
    km_asn1_string_free(out->bin0);
    out->bin0 = der;
    km_asn1_string_free(out->int0);
    out->int0 = alg;
    km_asn1_string_free(out->long0);
    out->long0 = flag;
    return 0;
}

int run_attestation(attest_ctx* ctx, KM_OUTDATA* out) {
    int r = open_key(ctx);
    if (r == 0) r = check_attestation(ctx);
    if (r == 0) r = make_shell(ctx);
    // Only a certificate made for a challenge carries the key description; self-signed and
    // unsigned ones go without it.
    if (r == 0 && ctx->mode >= KM_ATTEST_FACTORY) r = add_key_description(ctx);
    if (r == 0 && km_add_cert_extensions(ctx->cert, ctx->key->par, ctx->par, ctx->issuer, ctx->tak) != 0) {
        r = KM_ERROR_UNKNOWN_ERROR;
    }
    if (r == 0) r = swd_attest_set_subj_pubkey(ctx);
    if (r == 0) {
        // Signing comes last because the signature covers the subject, extensions and public key;
        // changing any of them later would invalidate it.
        r = swd_attest_sign_cert(ctx->cert, ctx->mode, ctx->tak, ctx->algorithm, ctx->par, ctx->own_key, ctx->issuer);
    }
    if (r == 0) r = store_result(ctx, out);
    return r;
}

}  // namespace

int _swd_key_attest(const KM_INDATA* in, KM_OUTDATA* out, EVP_PKEY* own_key) {
    if (!in || !out || !in->key || !in->par) return KM_ERROR_INVALID_ARGUMENT;
    // Zeroing is needed because the release runs after a failure at any step and would otherwise
    // free uninitialised pointers.
    attest_ctx ctx = {};
    ctx.in = in;
    // This is the caller's own set, not a copy: open_key strips and adds tags in it, and the
    // caller sees those changes after the call.
    ctx.par = in->par;
    ctx.own_key = own_key;
    ctx.mode = attest_mode(in->par);
    int r = run_attestation(&ctx, out);
    attest_ctx_release(&ctx);
    return r;
}

// The command has only the key blob, so no private key is passed on; callers that hold one use
// _swd_key_attest directly.
int32_t swd_key_attest(const KM_INDATA* in, KM_OUTDATA* out) { return _swd_key_attest(in, out, nullptr); }
