// Command 2: a new key from the client's parameters, generated in software.
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>

#include "keys/km_key_characteristics.h"
#include "keygen/km_key_material.h"
#include "keygen/km_key_params.h"
#include "operations/km_asymm_ctx.h"
#include "km_errors.h"
#include "params/km_tag_values.h"
#include "params/km_params.h"
#include "der/km_asn1_util.h"
#include "log/km_log.h"
#include "km_commands.h"
#include "tee/tz_clock.h"
#include "tee/tz_spu.h"

namespace {

constexpr char kMakerIssuer[] = "vorlane";
// The length without the terminating zero, as the tag value is compared as bytes.
constexpr size_t kMakerIssuerLen = 7;
constexpr size_t kIssuerBufferSize = 16;

// One generation: wiped and freed at the end of the request.
struct key_gen_ctx {
    // Raw key bytes for a symmetric key, the DER encoding of the private key otherwise. Owned by
    // the context, like gen and pkey.
    km_asn1_string* material;
    EVP_PKEY_CTX* gen;
    EVP_PKEY* pkey;
    uint32_t algorithm;
    // In bits, as the client gives it; for triple DES this is less than the stored length.
    uint32_t key_size;
    bool symmetric;
    bool rsa;
    // Set for RSA alone.
    uint64_t exponent;
    // At most one of the two flags is set. With both 0, an EC key is generated on a curve chosen
    // by its size.
    uint8_t sign_25519;
    uint8_t agree_25519;
};

// Works on a partly filled context, so every failure after key_gen_init may end here. The material
// is cleansed before it is released, and the final wipe also clears the pointers to the freed
// objects.
void key_gen_free(key_gen_ctx* ctx) {
    if (ctx->material) km_asn1_string_cleanse(ctx->material);
    km_asn1_string_free(ctx->material);
    EVP_PKEY_CTX_free(ctx->gen);
    EVP_PKEY_free(ctx->pkey);
    OPENSSL_cleanse(ctx, sizeof(*ctx));
}

// Compares the first seven bytes, so a longer issuer that begins with the name matches too. A
// match makes swd_generate_key leave out attestation.
bool is_maker_issuer(const km_stack* set) {
    uint8_t issuer[kIssuerBufferSize] = {};
    km_bytes value = {issuer, sizeof(issuer)};
    return km_get_tag(set, KM_TAG_VENDOR_ISSUER, 0, &value) == 1 && value.len >= kMakerIssuerLen &&
           memcmp(issuer, kMakerIssuer, kMakerIssuerLen) == 0;
}

int km_bits_to_nid(uint32_t bits) {
    switch (bits) {
        case 192: return NID_X9_62_prime192v1;
        case 224: return NID_secp224r1;
        case 256: return NID_X9_62_prime256v1;
        case 384: return NID_secp384r1;
        case 521: return NID_secp521r1;
        default:
            KM_LOGE("%s%u-bit EC key is not supported", bits);
            return NID_undef;
    }
}

// Copies what generation needs from the parameters into the context. It runs after
// _km_check_key_params, so the values have passed those checks.
int key_gen_init(key_gen_ctx* ctx, const km_stack* set) {
    if (km_get_tag(set, KM_TAG_ALGORITHM, 0, &ctx->algorithm) != 1) return KM_ERROR_INVALID_ARGUMENT;
    // Called for every algorithm here, not just EC; a negative result is an error code.
    int size = get_ec_key_size(set, ctx->algorithm);
    if (size < 0) return size;
    ctx->key_size = static_cast<uint32_t>(size);
    ctx->rsa = ctx->algorithm == KM_ALGORITHM_RSA;
    // Whatever is neither RSA nor EC is made from random bytes, which covers AES, triple DES and
    // HMAC.
    ctx->symmetric = !ctx->rsa && ctx->algorithm != KM_ALGORITHM_EC;
    if (ctx->rsa && km_get_tag(set, KM_TAG_RSA_PUBLIC_EXPONENT, 0, &ctx->exponent) != 1) {
        KM_LOGE("%sNo valid public exponent was specified for RSA key generation");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    uint32_t curve = 0;
    if (ctx->algorithm == KM_ALGORITHM_EC && km_get_tag(set, KM_TAG_EC_CURVE, 0, &curve) == 1 &&
        curve == KM_EC_CURVE_25519) {
        int kind = km_curve25519_kind(set);
        if (kind == KM_ERROR_INCOMPATIBLE_PURPOSE) {
            KM_LOGE("%sKeyMint rejects an attempt to generate a curve 25519 key for both SIGN and AGREE_KEY.");
        }
        // Kinds are 1 or 2, errors are negative, so one comparison separates them.
        if (kind < 0) return kind;
        ctx->sign_25519 = kind == 1;
        ctx->agree_25519 = kind == 2;
    }
    return 0;
}

int set_rsa_params(key_gen_ctx* ctx) {
    BIGNUM* e = BN_new();
    bool ok = e && BN_set_word(e, ctx->exponent) == 1 &&
              EVP_PKEY_CTX_set_rsa_keygen_bits(ctx->gen, static_cast<int>(ctx->key_size)) > 0 &&
              EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx->gen, e) > 0;
    // The set1 call leaves ownership of the number with the caller, so it is freed on success and
    // on failure.
    BN_free(e);
    return ok ? 0 : -1;
}

int assign_ec_key(key_gen_ctx* ctx) {
    int nid = km_bits_to_nid(ctx->key_size);
    if (nid == NID_undef || EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx->gen, nid) <= 0 ||
        EVP_PKEY_CTX_set_ec_param_enc(ctx->gen, OPENSSL_EC_NAMED_CURVE) <= 0) {
        KM_LOGE("%sFailed to set EC params");
        return -1;
    }
    return 0;
}

int generate_assym_key(key_gen_ctx* ctx) {
    // The curve-25519 flags are tested before the fallback to EVP_PKEY_EC. Ed25519 and X25519 have
    // a fixed curve, so neither the size nor assign_ec_key is used for them.
    int type = ctx->rsa ? EVP_PKEY_RSA : ctx->sign_25519 ? EVP_PKEY_ED25519 : ctx->agree_25519 ? EVP_PKEY_X25519
                                                                                              : EVP_PKEY_EC;
    // Stored in the context at once, so the error returns below need no cleanup of their own:
    // swd_generate_key frees it.
    ctx->gen = EVP_PKEY_CTX_new_id(type, nullptr);
    if (!ctx->gen) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    if (EVP_PKEY_keygen_init(ctx->gen) != 1) {
        KM_LOGE("%sEVP_PKEY_keygen_init() failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (ctx->rsa && set_rsa_params(ctx) != 0) {
        KM_LOGE("%sFailed to set RSA params");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (type == EVP_PKEY_EC && assign_ec_key(ctx) != 0) return KM_ERROR_UNKNOWN_ERROR;
    if (EVP_PKEY_keygen(ctx->gen, &ctx->pkey) != 1) {
        KM_LOGE("%sEVP_PKEY_CTX_keygen() failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

// The key material in its stored form.
int evp_key_to_string(key_gen_ctx* ctx) {
    ctx->material = km_private_key_to_der(ctx->pkey);
    if (!ctx->material) {
        KM_LOGE("%sFailed to i2d private key");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

int generate_symmetric_key(key_gen_ctx* ctx) {
    // Adds back the parity bit of each DES key byte: 168 bits become 168 / 7 * 8 = 192, or 24
    // bytes, and 112 become 128, or 16 bytes. An AES size of 256 is used as it is and gives 32
    // bytes.
    uint32_t bits = ctx->algorithm == KM_ALGORITHM_TRIPLE_DES ? (ctx->key_size / 7) * 8 : ctx->key_size;
    size_t len = bits / 8;
    uint8_t buffer[KM_ASYMM_BUFFER_SIZE];
    if (len == 0 || len > sizeof(buffer) || tz_generate_random(buffer, len) != 0) return KM_ERROR_UNKNOWN_ERROR;
    ctx->material = km_set_ASN1_OCTET_STRING(buffer, len);
    // The key now lives in the material, so the stack copy is wiped.
    OPENSSL_cleanse(buffer, sizeof(buffer));
    return ctx->material ? 0 : KM_ERROR_MEMORY_ALLOCATION_FAILED;
}

// Refuses attestation requests that cannot be met before any key is made.
int check_request(const km_stack* set) {
    if (km_get_tag(set, KM_TAG_DEVICE_UNIQUE_ATTESTATION, 0, nullptr) > 0) {
        KM_LOGE("%sOnly SecurityLevel::STRONGBOX IKeyMintDevices may support device-unique attestations");
        return KM_ERROR_UNSUPPORTED_TAG;
    }
    // An attestation key is of use only with a challenge to attest to, so the one without the
    // other is an error.
    if (km_get_tag(set, KM_TAG_ATTESTATION_KEY_BLOB, 0, nullptr) > 0 &&
        km_get_tag(set, KM_TAG_ATTESTATION_CHALLENGE, 0, nullptr) < 1) {
        KM_LOGE("%s`keyParams` does not contain a Tag::ATTESTATION_CHALLENGE");
        KM_LOGE("%sbut `attestationKey` is non-null");
        return KM_ERROR_ATTESTATION_CHALLENGE_MISSING;
    }
    return 0;
}

}  // namespace

// Command 2.
int32_t swd_generate_key(const KM_INDATA* in, KM_OUTDATA* out) {
    auto* request = const_cast<KM_INDATA*>(in);  // the dispatcher owns and frees the request
    bool maker = is_maker_issuer(in->par);
    int r = check_request(in->par);
    if (r != 0) return r;
    key_gen_ctx ctx = {};
    // Nothing is owned by the context yet, so this return and the next need no key_gen_free.
    if (km_get_tag(in->par, KM_TAG_STORAGE_KEY, 0, nullptr) == 1) return KM_ERROR_STORAGE_KEY_UNSUPPORTED;
    // An empty set gives the checks something to work on; they then refuse it for its missing
    // algorithm.
    if (!request->par && !(request->par = km_sk_new_null())) return KM_ERROR_UNKNOWN_ERROR;
    // The order matters: the check adds the transient defaults to the request's own set, and
    // key_gen_init reads that same set.
    if ((r = _km_check_key_params(request->par)) != 0 || (r = key_gen_init(&ctx, request->par)) != 0) {
        key_gen_free(&ctx);
        return r;
    }
    uint64_t spu_ref = 0;
    r = tz_spu_generate_key(nullptr, 0, &spu_ref);
    // The secure processor is asked first, and software generation runs when it reports that it
    // does not implement this. Any other error is returned as it is.
    if (r == TZ_SPU_UNIMPLEMENTED) {
        r = ctx.symmetric ? generate_symmetric_key(&ctx) : generate_assym_key(&ctx);
        if (r == 0 && !ctx.symmetric) r = evp_key_to_string(&ctx);
    } else if (r == 0) {
        r = KM_ERROR_UNKNOWN_ERROR;  // the secure processor returns no material to store here
    }
    // Fills the response with the key's blob and characteristics. km_attest_new_key copies both
    // from there, so packing must come first.
    if (r == 0) r = km_pack_key_data(request, out, KM_ORIGIN_GENERATED, ctx.material);
    // Symmetric keys have no public part to certify. The key object is still needed here, which is
    // why the context is freed after this step.
    if (r == 0 && !ctx.symmetric && !maker) r = km_attest_new_key(request, out, ctx.pkey);
    key_gen_free(&ctx);
    return r;
}
