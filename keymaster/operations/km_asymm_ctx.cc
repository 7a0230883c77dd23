/*
 * Runs the key set-up and input side of RSA and elliptic-curve operations. The begin step reads
 * the parameters into one context per operation, checks them against the key, and opens a library
 * key context, either copied from the cache or built and configured anew. Updates then feed the
 * input to a running digest, to a fixed buffer or, for curve 25519, to a growing message. The
 * algorithm, purpose, digest, padding and curve choose the key type, the cache entry and the route
 * of the input, so they must be in the context before the key is opened. Release frees and wipes
 * what the operation gathered.
 */
#include "operations/km_asymm_ctx.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <cstring>

#include "keys/km_blob_cache.h"
#include "operations/km_digest.h"
#include "operations/km_checked_key.h"
#include "operations/km_key_cache.h"
#include "km_errors.h"
#include "params/km_tag_values.h"
#include "operations/km_operation.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "tee/tz_secure_object.h"

namespace {

// The highest curve value accepted: get_ec_key_size refuses anything above it, which also keeps
// the index into kCurveBits in range.
constexpr uint32_t kCurve25519 = 4;
// Curves 1 and 4 both have 256 bits, so the size alone cannot tell them apart.
constexpr uint32_t kCurveBits[] = {224, 256, 384, 521, 256};  // by KM_TAG_EC_CURVE value
// Read as 256 before size and curve are compared.
constexpr uint32_t kCurve25519KeySizeAlias = 253;

// The library's RSA padding numbers.
constexpr uint32_t kLibPkcs1 = 1;
constexpr uint32_t kLibNoPadding = 3;
constexpr uint32_t kLibOaep = 4;
constexpr uint32_t kLibPss = 6;

// Both tests are needed, because the curve is read from the key's parameters whatever the
// algorithm is.
bool is_curve25519(const km_asymm_ctx* ctx) {
    return ctx->algorithm == KM_ALGORITHM_EC && ctx->curve == kCurve25519;
}

bool is_sign_or_verify(uint32_t purpose) { return purpose == KM_PURPOSE_SIGN || purpose == KM_PURPOSE_VERIFY; }

// An unlisted mode gives 0 and a warning, not an error; the number is used only when
// set_evp_ctx_padding hands it to the library. The two PKCS #1 modes share one number because the
// library goes by the operation started on the context.
uint32_t asymm_pad_to_openssl(uint32_t padding) {
    switch (padding) {
        case KM_PAD_NONE: return kLibNoPadding;
        case KM_PAD_RSA_OAEP: return kLibOaep;
        case KM_PAD_RSA_PSS: return kLibPss;
        case KM_PAD_RSA_PKCS1_1_5_ENCRYPT:
        case KM_PAD_RSA_PKCS1_1_5_SIGN: return kLibPkcs1;
        default:
            KM_LOGW("%sunknown padding mode: %u", padding);
            return 0;
    }
}

int key_size_failure(int error) {
    KM_LOGE("%sFailed with error: %s", km_error_to_str(static_cast<uint32_t>(error)));
    return error;
}

// Reads the operation's algorithm, purpose and secure-data peer; each of the first two must be
// there exactly once.
int read_operation_kind(km_asymm_ctx* ctx, const km_stack* op_params) {
    km_bytes peer = {nullptr, 0};
    // Fetched ahead of the mandatory tags, so each way out below must either free the bytes or
    // hand them to the context.
    int peers = km_get_tag(op_params, KM_TAG_SEALED_DATA_PEER, 0, &peer);
    if (km_get_tag(op_params, KM_TAG_ALGORITHM, 0, &ctx->algorithm) != 1 ||
        km_get_tag(op_params, KM_TAG_PURPOSE, 0, &ctx->purpose) != 1 || peers < 0) {
        free(peer.data);
        KM_LOGE("%sFailed to get purp, alg, or pad");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    // From here the context owns the peer and km_asymm_release frees it. An empty peer counts as
    // none: ctx->peer stays null and asymm_update unwraps nothing.
    if (peers > 0 && peer.len > 0) {
        ctx->peer = peer.data;
        ctx->peer_len = static_cast<uint32_t>(peer.len);
    } else {
        free(peer.data);
    }
    return 0;
}

// Chooses the OAEP mask digest: the one the operation names, if it is supported and the key lists
// it, otherwise SHA-1. A key whose single listed digest is a different one refuses that default.
int read_mgf_digest(km_asymm_ctx* ctx, const km_stack* op_params, const km_stack* key_params) {
    ctx->mgf_digest = KM_DIGEST_SHA1;
    uint32_t requested = 0;
    int count = km_get_tag(op_params, KM_TAG_RSA_OAEP_MGF_DIGEST, 0, &requested);
    if (count < 0) {
        KM_LOGE("%sFailed to get mgf_dig");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (count == 0) {
        uint32_t listed = 0;
        if (km_get_tag(key_params, KM_TAG_RSA_OAEP_MGF_DIGEST, 0, &listed) == 1 && listed != KM_DIGEST_SHA1) {
            KM_LOGE("%s%d MGF digests specified in begin params and SHA1 not authorized", 1);
            return KM_ERROR_UNSUPPORTED_MGF_DIGEST;
        }
        return 0;
    }
    // Tested before the key's list, so an unsupported digest is reported as unsupported rather
    // than as not authorized.
    if (km_is_mgf_digest_supported(requested) != 0) {
        KM_LOGE("%sMGF Digest %u not supported", requested);
        return KM_ERROR_UNSUPPORTED_MGF_DIGEST;
    }
    if (km_is_tag_value_exist(key_params, KM_TAG_RSA_OAEP_MGF_DIGEST, &requested) != 1) {
        KM_LOGE("%sMGF Digest %u was specified, but not authorized by key", requested);
        return KM_ERROR_INCOMPATIBLE_MGF_DIGEST;
    }
    ctx->mgf_digest = requested;
    return 0;
}

// The library key type of the key bytes: curve-25519 keys sign as Ed25519 and agree as X25519.
int key_type_of(const km_asymm_ctx* ctx) {
    if (ctx->algorithm == KM_ALGORITHM_RSA) return EVP_PKEY_RSA;
    if (ctx->curve == kCurve25519) {
        if (ctx->purpose == KM_PURPOSE_SIGN || ctx->purpose == KM_PURPOSE_ATTEST_KEY) return EVP_PKEY_ED25519;
        if (ctx->purpose == KM_PURPOSE_AGREE_KEY) return EVP_PKEY_X25519;
    }
    return EVP_PKEY_EC;
}

// Turns the key bytes into a checked library key and wraps it in a new context. Undecodable bytes
// and a failed check differ only in the log; both return the same error.
int make_key_context(km_asymm_ctx* ctx, int type, const km_asn1_string* bytes, const km_key_id* id) {
    EVP_PKEY* pkey = nullptr;
    int r = km_checked_private_key(type, bytes, id, &pkey);
    if (r == KM_KEY_UNDECODABLE) {
        KM_LOGE("%sFailed to get EVP_PKEY");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    // A failed check leaves the context null, so the one test below catches it together with a
    // failed allocation.
    ctx->pkey_ctx = r == 0 ? EVP_PKEY_CTX_new(pkey, nullptr) : nullptr;
    EVP_PKEY_free(pkey);  // the context keeps its own reference
    if (!ctx->pkey_ctx) {
        KM_LOGE("%sFailed to create EVP_PKEY_CTX or to check key");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

// Starts the operation's own digest context and, unless the key context comes set up already
// (`prepared`), makes the same digest the key context's signature digest.
int set_digest(km_asymm_ctx* ctx, bool prepared) {
    const EVP_MD* md = get_evp_md(ctx->digest);  // fetched once per instance
    // Stays in the context if a later step fails; asymmetric_init then releases it through
    // free_contexts.
    ctx->md_ctx = EVP_MD_CTX_new();
    if (!md || !ctx->md_ctx || EVP_DigestInit_ex(ctx->md_ctx, md, nullptr) != 1) {
        KM_LOGE("%sfailed to init digest");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    // A context from the cache was configured for the same digest and padding, so it already
    // carries the signature digest and the salt length.
    if (prepared) return 0;
    if (EVP_PKEY_CTX_set_signature_md(ctx->pkey_ctx, md) <= 0) {
        KM_LOGE("%sFailed to set signature md");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    // The salt is as long as the digest, for example 32 bytes with SHA-256. The library accepts a
    // salt length only after PSS padding is set, which configure_key_context does before it calls
    // this.
    if (ctx->algorithm == KM_ALGORITHM_RSA && ctx->padding == KM_PAD_RSA_PSS &&
        EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx->pkey_ctx, EVP_MD_get_size(md)) <= 0) {
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

// Where this is false md_ctx stays null, and absorb_signed_data takes that as the sign to buffer
// the input instead of hashing it.
bool hashes_input(const km_asymm_ctx* ctx) { return is_sign_or_verify(ctx->purpose) && ctx->digest != KM_DIGEST_NONE; }

// Sets the key up in the library for the operation's purpose, padding and digest.
int configure_key_context(km_asymm_ctx* ctx) {
    // Must come first: the library refuses padding and digest settings on a context that has no
    // operation started.
    if (!set_evp_ctx_operation(ctx)) return KM_ERROR_UNKNOWN_ERROR;
    if (is_curve25519(ctx)) {
        if (ctx->digest != KM_DIGEST_NONE) {
            KM_LOGE("%sEd25519 includes an internal digest, so no pre-digesting is supported.");
            return KM_ERROR_UNSUPPORTED_DIGEST;
        }
        ctx->msg_len = 0;
    } else if (ctx->algorithm == KM_ALGORITHM_RSA && !(is_sign_or_verify(ctx->purpose) && ctx->padding == KM_PAD_NONE) &&
               !set_evp_ctx_padding(ctx)) {
        KM_LOGE("%sFailed to set rsa padding");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return hashes_input(ctx) ? set_digest(ctx, false) : 0;
}

// Makes the key context ready for the operation. A context set up before for the same key
// bytes and settings is copied: that set-up succeeded, and would take the same steps again.
// Only the digest context is new for every operation.
int open_key_context(km_asymm_ctx* ctx, const KM_KEY_BLOB* key) {
    const km_asn1_string* bytes = key ? key->key : nullptr;
    int type = key_type_of(ctx);
    // A kept opening's key has its digest already.
    km_key_id id = {type, {}};
    // Without key bytes, or without a digest for them, the operation goes on but neither looks in
    // the cache nor adds to it.
    bool keepable = bytes && (km_blob_cache_key_digest(key, id.digest) ||
                              km_key_id_of(type, bytes->data, bytes->length, &id));
    // These are the values that steer configure_key_context. Any further setting it comes to
    // depend on must be added here, or a lookup could return a context configured for something
    // else.
    const km_ctx_settings settings = {ctx->algorithm, ctx->curve, ctx->purpose, ctx->digest, ctx->padding};
    if (keepable && (ctx->pkey_ctx = km_key_cache_find_context(&id, &settings)) != nullptr) {
        return hashes_input(ctx) ? set_digest(ctx, true) : 0;
    }
    int r = make_key_context(ctx, type, bytes, keepable ? &id : nullptr);
    if (r == 0) r = configure_key_context(ctx);
    // Added only once every step has succeeded, because a later hit skips them all.
    if (r == 0 && keepable) km_key_cache_add_context(&id, &settings, ctx->pkey_ctx);
    return r;
}

// Works at any stage of set-up, as the library's free functions accept null, and clears both
// pointers so that a later release frees nothing twice.
void free_contexts(km_asymm_ctx* ctx) {
    EVP_MD_CTX_free(ctx->md_ctx);
    EVP_PKEY_CTX_free(ctx->pkey_ctx);
    ctx->md_ctx = nullptr;
    ctx->pkey_ctx = nullptr;
}

// Ed25519 needs the whole message in one call and cannot be fed in pieces, so the message grows on
// the heap with each update rather than being limited to the fixed buffer.
int internal_buffer_append_25519(km_asymm_ctx* ctx, const uint8_t* bytes, size_t len) {
    if (len == 0) return 0;
    // Keeps the 32-bit length from wrapping: with 4294967290 bytes held, at most 5 more are
    // accepted.
    if (len > UINT32_MAX - ctx->msg_len) return KM_ERROR_UNKNOWN_ERROR;
    auto* grown = static_cast<uint8_t*>(realloc(ctx->msg, ctx->msg_len + len));
    // A failed realloc leaves the old block valid, and ctx->msg and msg_len still describe it for
    // the release.
    if (!grown) {
        KM_LOGE("%sError reserving data in output buffer");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    memcpy(grown + ctx->msg_len, bytes, len);
    ctx->msg = grown;
    ctx->msg_len += static_cast<uint32_t>(len);
    return 0;
}

// Hashes, buffers or keeps the data to sign or verify.
int absorb_signed_data(km_asymm_ctx* ctx, const uint8_t* bytes, size_t len) {
    if (is_curve25519(ctx)) {
        if (internal_buffer_append_25519(ctx, bytes, len) != 0) {
            KM_LOGE("%sinternal_buffer_append() failed");
            return KM_ERROR_UNKNOWN_ERROR;
        }
        return 0;
    }
    // Undigested input must fit the fixed buffer. The local count is dropped because asymm_update
    // reports the consumed length itself.
    if (!ctx->md_ctx) {
        uint32_t consumed = 0;
        int r = internal_buffer_append(ctx, bytes, len, &consumed);
        if (r != 0) KM_LOGE("%sinternal_buffer_append() failed");
        return r;
    }
    if (EVP_DigestUpdate(ctx->md_ctx, bytes, len) != 1) {
        KM_LOGE("%sfailed to update digest");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

}  // namespace

// Fills a fresh context and returns 0 or a negative error. The order matters: the algorithm
// decides the size and padding checks, the padding decides whether a mask digest is read, and
// opening the key needs all of them.
int asymmetric_init(km_asymm_ctx* ctx, const KM_KEY_BLOB* key, const km_stack* op_params) {
    memset(ctx, 0, sizeof(*ctx));
    const km_stack* key_params = key ? key->par : nullptr;
    ctx->hw_key = km_get_tag(key_params, KM_TAG_SPU_KEY, 0, nullptr) == 1;
    if (km_get_tag(op_params, KM_TAG_DIGEST, 0, &ctx->digest) < 0) {
        KM_LOGE("%sFailed to get dig");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    int r = read_operation_kind(ctx, op_params);
    if (r != 0) return r;
    int size = get_ec_key_size(key_params, ctx->algorithm);
    if (size < 0) return size;
    ctx->key_size = static_cast<uint32_t>(size);
    int paddings = km_get_tag(op_params, KM_TAG_PADDING, 0, &ctx->padding);
    // Mandatory for RSA only; an EC operation goes on without a padding.
    if (ctx->algorithm == KM_ALGORITHM_RSA && paddings < 1) {
        KM_LOGE("%sPadding must be specified");
        return KM_ERROR_UNSUPPORTED_PADDING_MODE;
    }
    if (ctx->padding == KM_PAD_RSA_OAEP && (r = read_mgf_digest(ctx, op_params, key_params)) != 0) return r;
    // A missing curve is no error here, since an RSA key has none; for EC keys get_ec_key_size has
    // already insisted on one.
    if (km_get_tag(key_params, KM_TAG_EC_CURVE, 0, &ctx->curve) < 0) {
        KM_LOGE("%sFailed to get KM_TAG_EC_CURVE");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    ctx->lib_padding = asymm_pad_to_openssl(ctx->padding);
    // Keys held by the secure processor would be loaded from it; this device has none.
    if (ctx->hw_key) return KM_ERROR_UNIMPLEMENTED;
    r = open_key_context(ctx, key);
    // Covers a set-up that stopped half way, with one context made and the other not.
    if (r != 0) free_contexts(ctx);
    return r;
}

// Answers 1 for success and 0 for failure, unlike the functions here that return 0 or a negative
// error.
int set_evp_ctx_operation(km_asymm_ctx* ctx) {
    // Ed25519 signs in one shot at finish; the library has no separate signing start for it.
    if (key_type_of(ctx) == EVP_PKEY_ED25519 && ctx->purpose == KM_PURPOSE_SIGN) return 1;
    switch (ctx->purpose) {
        case KM_PURPOSE_ENCRYPT:
            if (EVP_PKEY_encrypt_init(ctx->pkey_ctx) == 1) return 1;
            KM_LOGE("%sFailed to encrypt init");
            return 0;
        case KM_PURPOSE_DECRYPT:
        // Wrapping shares the decrypting side: the private key opens what was encrypted to its
        // public half.
        case KM_PURPOSE_WRAP_KEY:
            if (EVP_PKEY_decrypt_init(ctx->pkey_ctx) == 1) return 1;
            KM_LOGE("%sFailed to decrypt init");
            return 0;
        case KM_PURPOSE_SIGN:
            if (EVP_PKEY_sign_init(ctx->pkey_ctx) == 1) return 1;
            KM_LOGE("%sFailed to sign init");
            return 0;
        case KM_PURPOSE_VERIFY:
            if (EVP_PKEY_verify_init(ctx->pkey_ctx) == 1) return 1;
            KM_LOGE("%sFailed to verify init");
            return 0;
        case KM_PURPOSE_AGREE_KEY:
            if (EVP_PKEY_derive_init(ctx->pkey_ctx) == 1) return 1;
            KM_LOGE("%sFailed to derive init");
            return 0;
        default:
            KM_LOGE("%sPurpose is not supported");
            return 0;
    }
}

// The library may report failure as 0 or as a negative number, and a negative one would pass as
// true in the caller's test, hence the comparison with 0.
int set_evp_ctx_padding(km_asymm_ctx* ctx) {
    return EVP_PKEY_CTX_set_rsa_padding(ctx->pkey_ctx, static_cast<int>(ctx->lib_padding)) > 0 ? 1 : 0;
}

// Gathers input in the fixed buffer, up to ctx->cap bytes. Excess input is an error, except for
// EC, where it is dropped and still reported as consumed.
int internal_buffer_append(km_asymm_ctx* ctx, const uint8_t* bytes, size_t len, uint32_t* consumed) {
    // Checked before the subtraction below, which would wrap around if the length exceeded the
    // capacity.
    if (ctx->len > ctx->cap || ctx->cap > KM_ASYMM_BUFFER_SIZE) {
        KM_LOGE("%sFailed: ctx->cap < ctx->len");
        return KM_ERROR_INVALID_INPUT_LENGTH;
    }
    size_t room = ctx->cap - ctx->len;
    size_t copied = len;
    if (len > room) {
        // An ECDSA value longer than the group order is cut to its leftmost bits anyway.
        if (ctx->algorithm != KM_ALGORITHM_EC) {
            KM_LOGE("%skm_copy() failed %u, %u, %u", ctx->cap, ctx->len, static_cast<unsigned>(len));
            return KM_ERROR_INVALID_INPUT_LENGTH;
        }
        // With a capacity of 32 and 20 bytes held, an update of 20 copies 12 and reports 20 as
        // consumed.
        copied = room;
    }
    // The source may be null when there is no input, and memcpy must not be given null even for
    // zero bytes.
    if (copied) memcpy(ctx->data + ctx->len, bytes, copied);
    ctx->len += static_cast<uint32_t>(copied);
    *consumed = static_cast<uint32_t>(len);
    return 0;
}

// Routes the input by purpose: agreement ignores it, encryption, decryption and wrapping buffer
// it, and signing and verifying pass it to absorb_signed_data. Missing input counts as empty.
int asymm_update(KM_OPERATION* operation, KM_OPERATION_ARGS* args) {
    km_asymm_ctx* ctx = km_operation_ctx<km_asymm_ctx>(operation);
    const uint8_t* in = args->in ? args->in->data : nullptr;
    size_t len = args->in ? args->in->length : 0;
    switch (ctx->purpose) {
        case KM_PURPOSE_AGREE_KEY: return 0;
        case KM_PURPOSE_ENCRYPT:
        case KM_PURPOSE_DECRYPT:
        case KM_PURPOSE_WRAP_KEY: return internal_buffer_append(ctx, in, len, &args->consumed);
        case KM_PURPOSE_SIGN:
        case KM_PURPOSE_VERIFY: break;
        default: return KM_ERROR_UNSUPPORTED_PURPOSE;
    }
    km_bytes plain = {nullptr, 0};
    // Only signing input arrives sealed, and only when the operation named a peer; it must be
    // opened before it is hashed or buffered.
    if (len > 0 && ctx->purpose == KM_PURPOSE_SIGN && ctx->peer) {
        km_blob sealed = {in, len};
        km_blob peer = {ctx->peer, ctx->peer_len};
        if (tz_unwrap_object(&sealed, &plain, &peer) != 0) {
            KM_LOGE("%stz_unwrap_object() failed");
            return KM_ERROR_UNKNOWN_ERROR;
        }
    }
    int r = plain.data ? absorb_signed_data(ctx, plain.data, plain.len) : absorb_signed_data(ctx, in, len);
    // The unsealed data is wiped whether or not it was absorbed.
    if (plain.data) OPENSSL_clear_free(plain.data, plain.len);
    // Counts the bytes the caller passed, not the unsealed ones: a 100-byte sealed object holding
    // 60 bytes reports 100.
    if (r == 0) args->consumed = static_cast<uint32_t>(len);
    return r;
}

void km_asymm_release(KM_OPERATION* operation) {
    km_asymm_ctx* ctx = km_operation_ctx<km_asymm_ctx>(operation);
    free_contexts(ctx);
    free(ctx->peer);
    if (ctx->msg) OPENSSL_clear_free(ctx->msg, ctx->msg_len);
    // Comes last because the frees above take their pointers and lengths from the context;
    // afterwards those pointers are null.
    OPENSSL_cleanse(ctx, sizeof(*ctx));
}

// Replaces the signature in place with its sealed form for the peer. The buffer must have room for
// KM_ASYMM_BUFFER_SIZE bytes, because the sealed form is bounded by that size and not by the
// incoming length.
int wrap_sealed_signature(uint8_t* signature, uint32_t* len, const uint8_t* peer, uint32_t peer_len) {
    km_blob in = {signature, *len};
    km_blob target = {peer, peer_len};
    km_bytes sealed = {nullptr, 0};
    if (tz_wrap_object(&in, &sealed, &target) != 0) {
        KM_LOGE("%stz_wrap_object failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    int r = 0;
    if (sealed.len > KM_ASYMM_BUFFER_SIZE) {
        KM_LOGE("%skm_copy() failed");
        r = KM_ERROR_UNKNOWN_ERROR;
    } else {
        memcpy(signature, sealed.data, sealed.len);
        *len = static_cast<uint32_t>(sealed.len);
    }
    // Reached on both paths; when the sealed form is too long, the signature and its length are
    // left unchanged.
    free(sealed.data);
    return r;
}

// Returns the key size in bits or a negative error, for every algorithm and not just EC. Other
// algorithms need exactly one nonzero size; an EC key needs a curve, and its size may be left out
// but must match the curve if given.
int get_ec_key_size(const km_stack* key_params, uint32_t algorithm) {
    uint32_t size = 0;
    int sizes = km_get_tag(key_params, KM_TAG_KEY_SIZE, 0, &size);
    if (algorithm != KM_ALGORITHM_EC) {
        if (sizes != 1) return key_size_failure(KM_ERROR_UNSUPPORTED_KEY_SIZE);
        if (size == 0) return key_size_failure(KM_ERROR_INVALID_ARGUMENT);
        return static_cast<int>(size);
    }
    uint32_t curve = 0;
    int curves = km_get_tag(key_params, KM_TAG_EC_CURVE, 0, &curve);
    if (curves < 0) return key_size_failure(KM_ERROR_INVALID_ARGUMENT);
    // With neither size nor curve the size is blamed; a size without a curve falls to the next
    // test and is a curve error.
    if (sizes < 1 && curves < 1) return key_size_failure(KM_ERROR_UNSUPPORTED_KEY_SIZE);
    if (curves < 1 || curve > kCurve25519) return key_size_failure(KM_ERROR_UNSUPPORTED_EC_CURVE);
    // The curve alone is enough: curve 3 gives 521.
    if (sizes < 1) return static_cast<int>(kCurveBits[curve]);
    if (size == kCurve25519KeySizeAlias) size = 256;
    int index = km_ec_size_to_curve(size);
    if (index < 0) return key_size_failure(KM_ERROR_UNSUPPORTED_KEY_SIZE);
    // The size lookup answers 1 for 256 bits, which would refuse every curve-25519 key. A size of
    // 253 with curve 4 becomes 256, its index changes from 1 to 4, and 256 is returned.
    if (size == 256 && curve == kCurve25519) index = static_cast<int>(kCurve25519);
    // Refuses a size that belongs to another curve, such as 384 with curve 1.
    if (size != kCurveBits[curve] || static_cast<uint32_t>(index) != curve) {
        return key_size_failure(KM_ERROR_INVALID_ARGUMENT);
    }
    return static_cast<int>(size);
}

// Inverts kCurveBits for curves 0 to 3. For 256 it answers 1 and never 4, so the caller has to
// settle curve 25519 itself; -1 means no curve has that size.
int km_ec_size_to_curve(uint32_t bits) {
    switch (bits) {
        case 224: return 0;
        case 256: return 1;
        case 384: return 2;
        case 521: return 3;
        default: return -1;
    }
}

// Returns 0 for a supported digest, so callers test for nonzero to refuse. The range test counts
// every value between the two bounds as supported.
int km_is_mgf_digest_supported(uint32_t digest) {
    return digest >= KM_DIGEST_MD5 && digest <= KM_DIGEST_SHA_2_512 ? 0 : KM_ERROR_UNSUPPORTED_MGF_DIGEST;
}
