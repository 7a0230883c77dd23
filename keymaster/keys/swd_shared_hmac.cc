// Commands 26 to 28: sharing parameters, the shared HMAC key and its sharing check, and
// timestamp tokens.
#include "keys/km_shared_hmac.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "km_errors.h"
#include "der/km_asn1_util.h"
#include "der/km_key_records.h"
#include "log/km_log.h"
#include "km_commands.h"
#include "tee/tz_clock.h"

namespace {

constexpr char kCkdfLabel[] = "KeymasterSharedMac";
constexpr char kSharingCheckLabel[] = "Keymaster HMAC Verification";
// This label and the two above are used with sizeof minus 1, so the terminating zero never enters
// a MAC input. Changing a character changes every value computed from it.
constexpr char kTimestampLabel[] = "Auth Verification";
// The length field L that closes each derivation block; it matches the 32-byte key made of two
// CMAC outputs.
constexpr uint32_t kCkdfOutputBits = 256;
constexpr uint32_t kSecurityLevelTee = 1;
constexpr size_t kHalf = KM_SHARED_KEY_SIZE / 2;

// State of one application instance, all zero at start. The two flags tell whether the fields
// after them hold values yet, since an all-zero seed is a normal value here and says nothing.
struct shared_state {
    uint8_t params_made;
    uint8_t seed[32];
    uint8_t nonce[32];
    uint8_t key_present;
    uint8_t key[KM_SHARED_KEY_SIZE];
};
shared_state g_shared;

// Big-endian, most significant byte first: 256 is written as 00 00 01 00.
void put_be32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void put_be64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

// One-shot AES-256 CMAC with a 16-byte result, so two calls are needed to fill a 32-byte key.
int aes_cmac(const uint8_t key[KM_SHARED_KEY_SIZE], const uint8_t* in, size_t len, uint8_t out[kHalf]) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    // OpenSSL's CMAC takes its block cipher by the name of the CBC variant. It is a local array
    // because the parameter constructor wants a non-const pointer.
    char cipher[] = "AES-256-CBC";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0), OSSL_PARAM_END};
    size_t out_len = 0;
    bool ok = ctx && EVP_MAC_init(ctx, key, KM_SHARED_KEY_SIZE, params) == 1 && EVP_MAC_update(ctx, in, len) == 1 &&
              EVP_MAC_final(ctx, out, &out_len, kHalf) == 1 && out_len == kHalf;
    // Reached on success and failure alike; both free functions accept null, so a failed fetch
    // needs no separate path.
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return ok ? 0 : -1;
}

// NIST SP 800-108 counter mode with AES-CMAC: block i over i || label || 0 || context || L.
int compute_ckdf(const uint8_t* context, size_t context_len, uint8_t key[KM_SHARED_KEY_SIZE]) {
    // Must come before the copy below, as block has room for no more than this many context bytes.
    if (context_len > KM_CKDF_MAX_CONTEXT) {
        KM_LOGE("%skm_copy error");
        return -1;
    }
    uint8_t block[4 + sizeof(kCkdfLabel) - 1 + 1 + KM_CKDF_MAX_CONTEXT + 4];
    size_t label_len = sizeof(kCkdfLabel) - 1;
    memcpy(block + 4, kCkdfLabel, label_len);
    block[4 + label_len] = 0;
    if (context_len) memcpy(block + 5 + label_len, context, context_len);
    // The two 64-byte parameter sets of a normal negotiation give 4 + 18 + 1 + 128 = 151 bytes
    // here, and 155 with the length field.
    size_t len = 5 + label_len + context_len;
    put_be32(block + len, kCkdfOutputBits);
    len += 4;
    uint8_t psk[KM_SHARED_KEY_SIZE];
    int r = km_hmac_sharing_psk(psk);
    // The counter starts at 1 and is the only part of the block that changes. Round 1 fills key
    // bytes 0-15 and round 2 bytes 16-31; a failure stops the loop and may leave half a key, which
    // the caller wipes.
    for (uint32_t i = 1; r == 0 && i <= 2; i++) {
        put_be32(block, i);
        if (aes_cmac(psk, block, len, key + (i - 1) * kHalf) != 0) {
            KM_LOGE("%sFailed to do AES_CMAC");
            r = -1;
        }
    }
    OPENSSL_cleanse(psk, sizeof(psk));
    return r;
}

int generate_verification_hmac_key(const uint8_t* context, size_t len) {
    // Derived into a local buffer, so that a failed derivation leaves the stored key and its flag
    // as they were.
    uint8_t key[KM_SHARED_KEY_SIZE];
    if (compute_ckdf(context, len, key) != 0) {
        KM_LOGE("%sFailed to compute ckdf");
        KM_LOGE("%sgenerate_verification_hmac_key failed");
        OPENSSL_cleanse(key, sizeof(key));
        return -1;
    }
    memcpy(g_shared.key, key, sizeof(key));
    g_shared.key_present = 1;
    OPENSSL_cleanse(key, sizeof(key));
    return 0;
}

// Does not look at key_present: compute_shared_hmac has to check it first, or the MAC would be
// made under an all-zero key.
km_asn1_string* compute_hmac(const uint8_t* data, size_t len) {
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned mac_len = 0;
    if (!HMAC(EVP_sha256(), g_shared.key, KM_SHARED_KEY_SIZE, data, len, mac, &mac_len)) {
        KM_LOGE("%sFailed to do HMAC");
        return nullptr;
    }
    km_asn1_string* out = km_set_ASN1_OCTET_STRING(mac, mac_len);
    if (!out) KM_LOGE("%skm_set_ASN1_OCTET_STRING() failed");
    OPENSSL_cleanse(mac, sizeof(mac));
    return out;
}

// Requires this instance's own seed and nonce to be one of the two sets in the request, in either
// position. Without this, a key could be derived from a context that does not include the nonce
// generated here.
int match_previous_shared_param(const KM_INDATA* in) {
    if (!g_shared.params_made) {
        KM_LOGE("%sParams should be generated before computing sharing HMAC");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    uint8_t own[KM_SHARING_PARAMS_SIZE];
    memcpy(own, g_shared.seed, 32);
    memcpy(own + 32, g_shared.nonce, 32);
    for (const km_asn1_string* p : {in->bin0, in->bin1}) {
        // The length is compared first, so memcmp never reads past a shorter string.
        if (p && p->length == KM_SHARING_PARAMS_SIZE && memcmp(p->data, own, KM_SHARING_PARAMS_SIZE) == 0) return 0;
    }
    KM_LOGE("%sPassed shared params don't matched to saved shared params");
    return KM_ERROR_INVALID_ARGUMENT;
}

km_asn1_string* make_context(const KM_INDATA* in) {
    km_asn1_string* context = km_asn1_string_new(KM_V_OCTET_STRING);
    if (!context) return nullptr;
    // A missing string counts as length 0. The total is not limited here; compute_ckdf refuses a
    // context above its maximum.
    size_t len = (in->bin0 ? in->bin0->length : 0) + (in->bin1 ? in->bin1->length : 0);
    // malloc(0) may return null, which would be mistaken for a failed allocation, so at least one
    // byte is requested.
    uint8_t* joined = static_cast<uint8_t*>(malloc(len ? len : 1));
    if (!joined) {
        km_asn1_string_free(context);
        return nullptr;
    }
    size_t at = 0;
    // bin0 always goes before bin1. The order is part of the derivation input, so swapping them
    // would give a different key.
    for (const km_asn1_string* p : {in->bin0, in->bin1}) {
        if (p && p->length) {
            memcpy(joined + at, p->data, p->length);
            at += p->length;
        }
    }
    bool ok = km_asn1_string_set(context, joined, len);
    free(joined);
    if (!ok) {
        km_asn1_string_free(context);
        return nullptr;
    }
    return context;
}

// The 37-byte MAC input of a timestamp token.
void prepare_timestamp_buffer(uint64_t challenge, uint64_t timestamp, uint8_t out[37]) {
    // The label is 17 bytes, followed by 8 for the challenge, 8 for the timestamp and 4 for the
    // security level, 37 in all. The callers' buffers depend on this sum.
    size_t label = sizeof(kTimestampLabel) - 1;
    memcpy(out, kTimestampLabel, label);
    put_be64(out + label, challenge);
    put_be64(out + label + 8, timestamp);
    put_be32(out + label + 16, kSecurityLevelTee);
}

int km_generate_timestamp_token(uint64_t challenge, KM_OUTDATA* out) {
    KM_TIMESTAMP_TOKEN* token = KM_TIMESTAMP_TOKEN_new();
    if (!token) {
        KM_LOGE("%sFailed to allocate memory");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    // Read once and used for both the token field and the MAC input; a second reading could differ
    // and the MAC would no longer match the token.
    uint64_t now = tz_get_uptime_ms();
    int r = 0;
    if (!km_ASN1_INTEGER_set_u64(token->challenge, challenge) || !km_ASN1_INTEGER_set_u64(token->timestamp, now)) {
        KM_LOGE("%sFailed to set uint64_t");
        r = KM_ERROR_UNKNOWN_ERROR;
    } else if (!km_ASN1_INTEGER_set_u64(token->security_level, kSecurityLevelTee)) {
        KM_LOGE("%sASN1_INTEGER_set() failed");
        r = KM_ERROR_UNKNOWN_ERROR;
    }
    uint8_t mac_input[37];
    prepare_timestamp_buffer(challenge, now, mac_input);
    if (r == 0) {
        // The string that came with the new token is released before its pointer is overwritten.
        // If the MAC then fails, the field is null, which the check before cleansing allows for.
        km_asn1_string_free(token->hmac);
        // The null context means the stored key is used unchanged, so a token can be made only
        // after a key has been derived by command 27.
        token->hmac = compute_shared_hmac(nullptr, 0, mac_input, sizeof(mac_input));
        if (!token->hmac) {
            KM_LOGE("%sFailed to compute timestamp hmac");
            r = KM_ERROR_UNKNOWN_ERROR;
        }
    }
    uint8_t* der = nullptr;
    size_t der_len = 0;
    if (r == 0 && !km_record_to_der(&KM_TIMESTAMP_TOKEN_type, token, &der, &der_len)) {
        KM_LOGE("%sFailed to encode timestamp token");
        r = KM_ERROR_UNKNOWN_ERROR;
    }
    if (r == 0 && !(out->bin0 = km_set_ASN1_OCTET_STRING(der, der_len))) {
        KM_LOGE("%sFailed to allocate memory");
        r = KM_ERROR_UNKNOWN_ERROR;
    }
    free(der);
    if (token->hmac) km_asn1_string_cleanse(token->hmac);
    KM_TIMESTAMP_TOKEN_free(token);
    return r;
}

}  // namespace

km_asn1_string* compute_shared_hmac(const uint8_t* context, size_t context_len, const uint8_t* data, size_t len) {
    // A non-null context replaces the stored key, even when its length is 0, and later timestamp
    // tokens then use the new key. A null one leaves the key alone.
    if (context && generate_verification_hmac_key(context, context_len) != 0) return nullptr;
    if (!g_shared.key_present) {
        KM_LOGE("%sNo saved hmac key");
        return nullptr;
    }
    km_asn1_string* mac = compute_hmac(data, len);
    // A missing sharing check fails the negotiation: a made-up value would let the platform
    // boot on a key no other participant holds.
    if (!mac) KM_LOGE("%sFailed to compute sharing check");
    return mac;
}

// Wiping the whole struct also clears both flags, so new parameters are generated and MACs are
// refused until a key is derived.
void km_shared_hmac_reset_for_testing() { OPENSSL_cleanse(&g_shared, sizeof(g_shared)); }

// Command 26.
int32_t swd_get_shared_secret_parameter(const KM_INDATA*, KM_OUTDATA* out) {
    // Parameters are made once and repeated on later calls, because command 27 compares the
    // request with the stored ones.
    if (!g_shared.params_made) {
        if (tz_generate_random(g_shared.nonce, sizeof(g_shared.nonce)) != 0) return KM_ERROR_UNKNOWN_ERROR;
        memset(g_shared.seed, 0, sizeof(g_shared.seed));
        // Set last, so a failed random read above leaves the parameters unmade and the next call
        // tries again.
        g_shared.params_made = 1;
    }
    km_asn1_string* seed = km_set_ASN1_OCTET_STRING(g_shared.seed, sizeof(g_shared.seed));
    km_asn1_string* nonce = km_set_ASN1_OCTET_STRING(g_shared.nonce, sizeof(g_shared.nonce));
    // Both strings must exist before the output is touched, so a failure never returns a seed
    // without its nonce.
    if (!seed || !nonce) {
        km_asn1_string_free(seed);
        km_asn1_string_free(nonce);
        return KM_ERROR_UNKNOWN_ERROR;
    }
    km_asn1_string_free(out->bin0);
    out->bin0 = seed;
    km_asn1_string_free(out->bin1);
    out->bin1 = nonce;
    return 0;
}

// Command 27.
int32_t swd_compute_shared_hmac(const KM_INDATA* in, KM_OUTDATA* out) {
    // Has to precede the derivation, which overwrites the stored key: a request with foreign
    // parameters is turned away with the old key still in place.
    int r = match_previous_shared_param(in);
    km_asn1_string* context = r == 0 ? make_context(in) : nullptr;
    if (r == 0 && !context) {
        KM_LOGE("%sallocation failure");
        r = KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    if (r != 0) {
        KM_LOGE("%smatch_previous_shared_param ret = %d", r);
        return r;
    }
    km_asn1_string* check = compute_shared_hmac(context->data, context->length,
                                                 reinterpret_cast<const uint8_t*>(kSharingCheckLabel),
                                                 sizeof(kSharingCheckLabel) - 1);
    // Released before the result is checked, so the failure return below does not leak it.
    km_asn1_string_free(context);
    if (!check) return KM_ERROR_UNKNOWN_ERROR;
    km_asn1_string_free(out->bin0);
    out->bin0 = check;
    return 0;
}

// Command 28.
int32_t swd_generate_timestamp_token(const KM_INDATA* in, KM_OUTDATA* out) {
    uint64_t challenge = 0;
    if (!in->long0 || km_get_ASN1_INTEGER_u64(in->long0, &challenge) != 0) {
        KM_LOGE("%sFailed to get challenge.");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    int r = km_generate_timestamp_token(challenge, out);
    if (r != 0) {
        // A failed request returns no token, whatever was already placed in the output.
        km_asn1_string_free(out->bin0);
        out->bin0 = nullptr;
    }
    return r;
}
