/*
 * Runs EC operations on one km_asymm_ctx: begin fills it, update checks the input's length and
 * passes it on, and finish picks the primitive from the purpose and the curve. ECDSA signing and
 * verifying share km_ec_sv_finish, Ed25519 signs the whole collected message at once, and both
 * kinds of agreement decode the peer's public key and end in derive_secret. Finish builds a
 * signature or secret in a stack buffer and hands it out as a new octet string, while verifying
 * yields a status alone.
 */
#include "operations/km_ec.h"

#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "operations/km_operation.h"
#include "km_errors.h"
#include "params/km_tag_values.h"
#include "der/km_asn1_util.h"
#include "log/km_log.h"

namespace {

constexpr uint32_t kCurve25519 = 4;
constexpr size_t kX25519KeySize = 32;

bool is_curve25519(const km_asymm_ctx* ctx) { return ctx->curve == kCurve25519; }

// The key still belongs to the context, so callers must not free it.
EVP_PKEY* own_key(const km_asymm_ctx* ctx) { return EVP_PKEY_CTX_get0_pkey(ctx->pkey_ctx); }

// Reads a SubjectPublicKeyInfo that must fill the input exactly: the decoder moves p past what it
// read, and bytes left over refuse the key. The caller frees the result.
EVP_PKEY* decode_peer(const km_asn1_string* in) {
    if (!in || in->length == 0) return nullptr;
    const uint8_t* p = in->data;
    EVP_PKEY* peer = d2i_PUBKEY(nullptr, &p, static_cast<long>(in->length));
    if (peer && p != in->data + in->length) {
        EVP_PKEY_free(peer);
        return nullptr;
    }
    return peer;
}

// Gives the curve's size in bits as ctx->key_size counts it, so P-521 is 521 and not the 528 of
// its whole bytes.
int ec_get_key_size_by_curve_nid(int nid) {
    switch (nid) {
        case NID_secp224r1: return 224;
        case NID_X9_62_prime256v1: return 256;
        case NID_secp384r1: return 384;
        case NID_secp521r1: return 521;
        default:
            KM_LOGE("%sNot a NIST curve: %d", nid);
            return -1;
    }
}

// Fails in two ways: -1 for a key that is not EC or has no group, and NID_undef for a group
// without a name. The caller has to test for both.
int ec_get_nid_by_pubkey(EVP_PKEY* key) {
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) {
        KM_LOGE("%sEVP_PKEY_get1_EC_KEY() failed");
        return -1;
    }
    const EC_GROUP* group = EC_KEY_get0_group(EVP_PKEY_get0_EC_KEY(key));
    if (!group) {
        KM_LOGE("%sEC_KEY_get0_group() failed");
        return -1;
    }
    int nid = EC_GROUP_get_curve_name(group);
    if (nid == NID_undef) KM_LOGE("%sEC_GROUP_get_curve_name failed");
    return nid;
}

// Derives the shared secret with a peer key already set on `derive`.
int derive_secret(EVP_PKEY_CTX* derive, uint8_t* out, size_t* out_len) {
    // The first call, without a buffer, only asks for the length. It is compared with
    // KM_ASYMM_BUFFER_SIZE because `out` is km_ec_finish's buffer of that size; the second call
    // then writes the secret and sets the final length.
    size_t len = 0;
    if (EVP_PKEY_derive(derive, nullptr, &len) != 1) {
        KM_LOGE("%sError deriving key");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (len > KM_ASYMM_BUFFER_SIZE) {
        KM_LOGE("%skm_copy() failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (EVP_PKEY_derive(derive, out, &len) != 1) {
        KM_LOGE("%sError deriving key");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    *out_len = len;
    return 0;
}

int km_ec_x25519_finish(km_asymm_ctx* ctx, const km_asn1_string* in, uint8_t* out, size_t* out_len) {
    EVP_PKEY* decoded = decode_peer(in);
    if (!decoded) {
        KM_LOGE("%sEVP_PKEY_new() failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    uint8_t raw[kX25519KeySize];
    size_t raw_len = sizeof(raw);
    // Without a buffer the call reports just the length. A key that decodes but is of another
    // type, such as a P-256 key, ends as an invalid argument, while bytes that do not decode at
    // all gave an unknown error above.
    bool extracted = EVP_PKEY_get_base_id(decoded) == EVP_PKEY_X25519 &&
                     EVP_PKEY_get_raw_public_key(decoded, nullptr, &raw_len) == 1;
    if (!extracted || raw_len != kX25519KeySize) {
        if (!extracted) KM_LOGE("%sError extracting key");
        else KM_LOGE("%sInvalid length %u of peer key", static_cast<unsigned>(raw_len));
        EVP_PKEY_free(decoded);
        return KM_ERROR_INVALID_ARGUMENT;
    }
    EVP_PKEY_get_raw_public_key(decoded, raw, &raw_len);
    EVP_PKEY_free(decoded);
    size_t priv_len = 0;
    // Only the length of the private key is asked for, so its bytes are not copied out of the key
    // object.
    if (!own_key(ctx) || EVP_PKEY_get_raw_private_key(own_key(ctx), nullptr, &priv_len) != 1 ||
        priv_len != kX25519KeySize) {
        KM_LOGE("%sError EVP_PKEY_get_raw_private_key");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    // The peer is built anew from its 32 raw bytes, so nothing else from the decoded input reaches
    // the derivation.
    EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, raw, raw_len);
    int r = peer && EVP_PKEY_derive_set_peer(ctx->pkey_ctx, peer) == 1 ? derive_secret(ctx->pkey_ctx, out, out_len)
                                                                         : KM_ERROR_UNKNOWN_ERROR;
    if (r != 0 && peer) KM_LOGE("%sError deriving key");
    EVP_PKEY_free(peer);
    return r;
}

int km_ec_dh_finish(km_asymm_ctx* ctx, const km_asn1_string* in, uint8_t* out, size_t* out_len) {
    EVP_PKEY* peer = decode_peer(in);
    if (!peer) {
        KM_LOGE("%sEVP_PKEY_new() failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    int nid = ec_get_nid_by_pubkey(peer);
    int peer_size = nid == NID_undef || nid < 0 ? -1 : ec_get_key_size_by_curve_nid(nid);
    // The negative test comes first because the cast would turn -1 into a huge size. A P-256 peer
    // for a P-384 key compares 256 with 384 and is refused before the library sees it.
    if (peer_size < 0 || static_cast<uint32_t>(peer_size) != ctx->key_size) {
        KM_LOGE("%sthe keys are using different curves %u %u", ctx->key_size, static_cast<unsigned>(peer_size));
        EVP_PKEY_free(peer);
        return KM_ERROR_INVALID_ARGUMENT;
    }
    int r = 0;
    if (EVP_PKEY_derive_set_peer(ctx->pkey_ctx, peer) != 1) {
        KM_LOGE("%sError setting peer key");
        r = KM_ERROR_UNKNOWN_ERROR;
    } else {
        r = derive_secret(ctx->pkey_ctx, out, out_len);
    }
    // The derivation context holds a reference of its own to the peer, so this one is released
    // whether or not the derivation worked.
    EVP_PKEY_free(peer);
    return r;
}

int km_ec_ed25519_sign_finish(km_asymm_ctx* ctx, uint8_t* out, size_t* out_len) {
    EVP_PKEY* key = own_key(ctx);
    if (!key) {
        KM_LOGE("%sEVP_PKEY_CTX_get0_pkey failed");
        return KM_ERROR_VERIFICATION_FAILED;
    }
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    int r = 0;
    // No digest is named because Ed25519 hashes inside the algorithm. It also needs the whole
    // message in one call, which is why the message is collected in ctx->msg. On entry *out_len is
    // the buffer's capacity, afterwards the signature's length.
    if (!md || EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key) != 1) {
        KM_LOGE("%sFailed to EVP_DigestSignInit");
        r = KM_ERROR_VERIFICATION_FAILED;
    } else if (EVP_DigestSign(md, out, out_len, ctx->msg, ctx->msg_len) != 1) {
        KM_LOGE("%sFailed to EVP_DigestSign");
        r = KM_ERROR_VERIFICATION_FAILED;
    }
    EVP_MD_CTX_free(md);
    if (r != 0) KM_LOGE("%sFailed ec_ed25519_sign");
    return r;
}

}  // namespace

int km_ec_begin(KM_OPERATION* operation, const KM_KEY_BLOB* key) {
    km_asymm_ctx* ctx = km_operation_ctx<km_asymm_ctx>(operation);
    int r = asymmetric_init(ctx, key, operation->par);
    if (r != 0) {
        KM_LOGE("%sFailed to create EC context");
        return r;
    }
    int size = EVP_PKEY_get_size(own_key(ctx));
    // For an EC key the library's size is that of the longest DER signature, 72 bytes on P-256. A
    // size that is not positive or exceeds the result buffer is stored as 0.
    ctx->cap = size > 0 && static_cast<size_t>(size) <= KM_ASYMM_BUFFER_SIZE ? static_cast<uint32_t>(size) : 0;
    return 0;
}

int km_ec_update(KM_OPERATION* operation, KM_OPERATION_ARGS* args) {
    km_asymm_ctx* ctx = km_operation_ctx<km_asymm_ctx>(operation);
    size_t len = args->in ? args->in->length : 0;
    // Empty input is an error in an update of its own, but a finish may come without any.
    if (!args->is_finish && len == 0) {
        KM_LOGE("%sinput len is zero");
        return KM_ERROR_INVALID_INPUT_LENGTH;
    }
    // The limit holds for the message as a whole: with 16000 bytes collected, 384 more pass and
    // 385 are refused. Subtracting from the limit, rather than adding to the count, keeps a huge
    // len from wrapping round.
    if (is_curve25519(ctx) && len > KM_ED25519_MAX_MESSAGE - ctx->msg_len) {
        KM_LOGE("%sinput len is more than 16 * 1024");
        return KM_ERROR_INVALID_INPUT_LENGTH;
    }
    return asymm_update(operation, args);
}

int km_ec_sv_finish(km_asymm_ctx* ctx, uint8_t* sig, uint32_t* sig_len) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned digest_len = 0;
    const uint8_t* hash = ctx->data;
    size_t hash_len = ctx->len;
    // With a digest context the hash is completed here; without one, the bytes collected in
    // ctx->data are signed or verified as they stand.
    if (ctx->md_ctx) {
        if (EVP_DigestFinal_ex(ctx->md_ctx, digest, &digest_len) != 1) {
            KM_LOGE("%sfailed to final digest");
            return KM_ERROR_UNKNOWN_ERROR;
        }
        hash = digest;
        hash_len = digest_len;
    }
    if (ctx->purpose == KM_PURPOSE_VERIFY) {
        // The library answers 0 for a wrong signature and a negative number for other errors; both
        // count as a failed verification.
        if (EVP_PKEY_verify(ctx->pkey_ctx, sig, *sig_len, hash, hash_len) != 1) {
            KM_LOGE("%sECDSA_verify() failed with code");
            return KM_ERROR_VERIFICATION_FAILED;
        }
        return 0;
    }
    size_t len = *sig_len;
    if (EVP_PKEY_sign(ctx->pkey_ctx, sig, &len, hash, hash_len) != 1) {
        KM_LOGE("%sFailed to EVP_PKEY_sign");
        return KM_ERROR_VERIFICATION_FAILED;
    }
    *sig_len = static_cast<uint32_t>(len);
    return 0;
}

int km_ec_finish(KM_OPERATION* operation, KM_OPERATION_ARGS* args) {
    km_asymm_ctx* ctx = km_operation_ctx<km_asymm_ctx>(operation);
    // Verifying returns here and leaves args->finish_out alone, as it has no output.
    if (ctx->purpose == KM_PURPOSE_VERIFY) {
        uint32_t len = args->signature ? static_cast<uint32_t>(args->signature->length) : 0;
        return km_ec_sv_finish(ctx, args->signature ? args->signature->data : nullptr, &len);
    }
    uint8_t result[KM_ASYMM_BUFFER_SIZE];
    size_t result_len = sizeof(result);
    int r;
    if (ctx->purpose == KM_PURPOSE_AGREE_KEY) {
        r = is_curve25519(ctx) ? km_ec_x25519_finish(ctx, args->in, result, &result_len)
                               : km_ec_dh_finish(ctx, args->in, result, &result_len);
        if (r != 0) KM_LOGE("%sFailed to EC DH finish");
    } else {
        if (is_curve25519(ctx)) {
            r = km_ec_ed25519_sign_finish(ctx, result, &result_len);
        } else {
            uint32_t len = static_cast<uint32_t>(result_len);
            r = km_ec_sv_finish(ctx, result, &len);
            result_len = len;
        }
        // With ctx->peer set, the signature is wrapped in place in the same buffer, and len brings
        // back the new length. A signature that failed is not wrapped.
        if (r == 0 && ctx->peer) {
            uint32_t len = static_cast<uint32_t>(result_len);
            r = wrap_sealed_signature(result, &len, ctx->peer, ctx->peer_len);
            result_len = len;
        }
        if (r != 0) KM_LOGE("%sFailed to EC sign finish");
    }
    if (r == 0) {
        km_asn1_string* out = km_set_ASN1_OCTET_STRING(result, result_len);
        if (!out) {
            KM_LOGE("%sFailed to allocate finish memory");
            r = KM_ERROR_MEMORY_ALLOCATION_FAILED;
        } else {
            // The old output is freed only once the new one exists, so a failed allocation leaves
            // args unchanged.
            km_asn1_string_free(args->finish_out);
            args->finish_out = out;
        }
    }
    // The buffer may hold a shared secret, so it is wiped on failure as well as success.
    OPENSSL_cleanse(result, sizeof(result));
    return r;
}
