// Commands 4 (import) and 5 (export), and the import pipeline.
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "attestation/km_attest_keys.h"
#include "keys/km_root_of_trust.h"
#include "keys/km_key_characteristics.h"
#include "keygen/km_key_import.h"
#include "keygen/km_key_material.h"
#include "keygen/km_key_params.h"
#include "operations/km_asymm_ctx.h"
#include "operations/km_op_checks.h"
#include "operations/km_operation_cmds.h"
#include "km_errors.h"
#include "params/km_tag_values.h"
#include "params/km_params.h"
#include "der/km_asn1_util.h"
#include "log/km_log.h"
#include "km_commands.h"
#include "keys/km_device_state.h"
#include "tee/tz_spu.h"

namespace {

// Takes in keys supplied by a client and gives out the public half of stored ones. An import works
// on one key_imp_ctx: the request's tags select how the bytes are parsed, properties read from the
// key are compared with or added to the caller's parameter set, and the resulting material is
// packed and, for asymmetric keys, attested. The order matters, since later steps read context
// fields set by earlier ones. km_import_key_material runs the same pipeline for callers that pack
// the result themselves. Export opens the blob, checks key and format, then encodes the public
// key.
constexpr uint32_t kFirstStorageFormat = 4;
constexpr size_t kMaxPublicKey = 12288;

// State of a single import, zeroed before the pipeline starts. pkey and material belong to the
// context and go with key_imp_free, while input is borrowed like par. The pipeline also writes to
// par: tags derived from the key land in the caller's own set and stay there even when a later
// step fails.
struct key_imp_ctx {
    km_stack* par;  // not owned
    const km_asn1_string* input;
    // Stays null for symmetric keys, so look at symmetric before using it.
    EVP_PKEY* pkey;
    km_asn1_string* material;
    uint32_t format;
    uint32_t algorithm;
    // In bits; key_imp_eccurv_process derives the curve from it.
    uint32_t key_size;
    bool spu;
    bool symmetric;
    bool c25519;
};

// Works at whatever stage the pipeline stopped, as members not yet set are null. The material is
// wiped before its memory is given back.
void key_imp_free(key_imp_ctx* ctx) {
    EVP_PKEY_free(ctx->pkey);
    if (ctx->material) km_asn1_string_cleanse(ctx->material);
    km_asn1_string_free(ctx->material);
    OPENSSL_cleanse(ctx, sizeof(*ctx));
}

// A key may carry several purposes, so this asks whether the value occurs among them. A lookup
// result other than 1 counts as absent.
bool has_purpose(const km_stack* set, uint32_t purpose) {
    return km_is_tag_value_exist(set, KM_TAG_PURPOSE, &purpose) == 1;
}

// Raw bytes carry no algorithm identifier, so the purposes decide between Ed25519 and X25519. Keys
// on other curves and RSA keys are refused in this format.
int key_imp_raw_key(key_imp_ctx* ctx) {
    if (!ctx->c25519) return KM_ERROR_UNSUPPORTED_KEY_FORMAT;
    // ATTEST_KEY counts as signing, which means that pairing it with AGREE_KEY is refused by the
    // test below.
    bool sign = has_purpose(ctx->par, KM_PURPOSE_SIGN) || has_purpose(ctx->par, KM_PURPOSE_ATTEST_KEY);
    bool agree = has_purpose(ctx->par, KM_PURPOSE_AGREE_KEY);
    if (sign && agree) {
        KM_LOGE("%sCannot have both SIGN (Ed25519) and AGREE_KEY (X25519).");
        return KM_ERROR_INCOMPATIBLE_PURPOSE;
    }
    // With a null output km_get_tag serves for its count: ATTEST_KEY alone gives 1 and passes,
    // ATTEST_KEY with SIGN gives 2 and is refused.
    if (has_purpose(ctx->par, KM_PURPOSE_ATTEST_KEY) && km_get_tag(ctx->par, KM_TAG_PURPOSE, 0, nullptr) > 1) {
        KM_LOGE("%sATTEST_KEY cannot be combined with any other purpose.");
        return KM_ERROR_INCOMPATIBLE_PURPOSE;
    }
    ctx->pkey = EVP_PKEY_new_raw_private_key(sign ? EVP_PKEY_ED25519 : EVP_PKEY_X25519, nullptr, ctx->input->data,
                                             ctx->input->length);
    // Null also comes back when the input is not exactly 32 bytes, the private key length of both
    // types.
    if (!ctx->pkey) {
        KM_LOGE("%sEVP_PKEY_new_raw_private_key failed");
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    return 0;
}

int km_get_key_info(key_imp_ctx* ctx) {
    if (km_get_tag(ctx->par, KM_TAG_ALGORITHM, 0, &ctx->algorithm) != 1) {
        KM_LOGE("%sFailed to get import params");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    uint32_t curve = 0;
    ctx->c25519 = km_get_tag(ctx->par, KM_TAG_EC_CURVE, 0, &curve) == 1 && curve == KM_EC_CURVE_25519;
    ctx->spu = km_get_tag(ctx->par, KM_TAG_SPU_KEY, 0, nullptr) > 0;
    // Anything but RSA and EC lands here, unknown algorithms included; key_imp_check turns those
    // away later.
    ctx->symmetric = ctx->algorithm != KM_ALGORITHM_RSA && ctx->algorithm != KM_ALGORITHM_EC;
    return 0;
}

// Leaves pkey parsed for asymmetric keys. Symmetric input has no structure to parse, so it returns
// as soon as the tags are read.
int key_imp_init(key_imp_ctx* ctx) {
    int r = km_get_key_info(ctx);
    if (r != 0 || ctx->symmetric) return r;
    if (ctx->format == KM_KEY_FORMAT_RAW) return key_imp_raw_key(ctx);
    int type = EVP_PKEY_EC;
    if (ctx->algorithm == KM_ALGORITHM_RSA) type = EVP_PKEY_RSA;
    else if (ctx->c25519) type = has_purpose(ctx->par, KM_PURPOSE_AGREE_KEY) ? EVP_PKEY_X25519 : EVP_PKEY_ED25519;
    ctx->pkey = km_parse_private_key(ctx->input, type);
    if (!ctx->pkey) {
        KM_LOGE("%sd2i_PrivateKey() failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (type == EVP_PKEY_RSA && !EVP_PKEY_get0_RSA(ctx->pkey)) {
        KM_LOGE("%sFailed to get RSA");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

// A given value must equal the key's own; an absent one is added.
int match_or_add(km_stack* set, uint32_t tag, const void* imported, bool wide, const char* mismatch) {
    uint64_t given = 0;
    uint32_t given32 = 0;
    // The output buffer has to match the width of the tag's value, hence two variables and the
    // wide flag: 64 bits for the RSA exponent, 32 bits for key size and curve.
    int count = km_get_tag(set, tag, 0, wide ? static_cast<void*>(&given) : static_cast<void*>(&given32));
    if (count < 0) {
        KM_LOGE("%skm_get_tag() failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (count == 0) return km_add_tag(set, tag, imported, 0) == 1 ? 0 : KM_ERROR_UNKNOWN_ERROR;
    bool equal = wide ? given == *static_cast<const uint64_t*>(imported) : given32 == *static_cast<const uint32_t*>(imported);
    if (!equal) {
        KM_LOGE("%s%s", mismatch);
        return KM_ERROR_IMPORT_PARAMETER_MISMATCH;
    }
    return 0;
}

// Needs pkey for asymmetric keys, so key_imp_init must have run. The size comes from the key
// itself, and a KEY_SIZE tag in the request can confirm it but not change it.
int key_imp_size_process(key_imp_ctx* ctx) {
    size_t len = ctx->input ? ctx->input->length : 0;
    // DES keeps a parity bit in each byte, leaving 7 that count: 24 bytes give 168 bits. Other
    // symmetric keys count in full, so 32 bytes give 256.
    if (ctx->algorithm == KM_ALGORITHM_TRIPLE_DES) ctx->key_size = static_cast<uint32_t>(len * 7);
    else if (ctx->symmetric) ctx->key_size = static_cast<uint32_t>(len * 8);
    else ctx->key_size = static_cast<uint32_t>(EVP_PKEY_get_bits(ctx->pkey));
    return match_or_add(ctx->par, KM_TAG_KEY_SIZE, &ctx->key_size, false,
                        "KM_ERROR_IMPORT_PARAMETER_MISMATCH in imported key size");
}

int key_imp_rsaexp_process(key_imp_ctx* ctx) {
    BIGNUM* e = nullptr;
    uint64_t exponent = 0;
    // e must start out null so that the call allocates the number, which is then freed here on
    // both paths. The limit of 8 bytes is what lets the value fit the buffer and the 64-bit tag.
    if (!EVP_PKEY_get_bn_param(ctx->pkey, "e", &e) || BN_num_bytes(e) > 8) {
        BN_free(e);
        KM_LOGE("%sBN_bn2bin() failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    uint8_t be[8] = {};
    BN_bn2binpad(e, be, sizeof(be));
    BN_free(e);
    // Big-endian bytes folded into an integer: 65537 is padded to 00 00 00 00 00 01 00 01 and
    // becomes 0x10001.
    for (uint8_t b : be) exponent = exponent << 8 | b;
    return match_or_add(ctx->par, KM_TAG_RSA_PUBLIC_EXPONENT, &exponent, true,
                        "IMPORT_PARAMETER_MISMATCH in imported public_exponent");
}

// Relies on key_size being set already: a 256-bit key maps to the curve of that size, and a size
// without a curve is reported as a mismatch.
int key_imp_eccurv_process(key_imp_ctx* ctx) {
    int curve = km_ec_size_to_curve(ctx->key_size);
    if (curve < 0) {
        KM_LOGE("%skm_key_bits_to_curve() failed");
        return KM_ERROR_IMPORT_PARAMETER_MISMATCH;
    }
    // Counted by hand: the parameter library refuses to read a single-valued tag given twice.
    int count = 0;
    for (int i = 0; i < km_sk_num(ctx->par); i++) {
        if (km_param_tag(static_cast<const KM_PARAM*>(km_sk_value(ctx->par, i))) == KM_TAG_EC_CURVE) count++;
    }
    if (count >= 2) {
        KM_LOGE("%sError: Too many ec curves requested");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    uint32_t imported = static_cast<uint32_t>(curve);
    if (count == 0) return km_add_tag(ctx->par, KM_TAG_EC_CURVE, &imported, 0) == 1 ? 0 : -1;
    return match_or_add(ctx->par, KM_TAG_EC_CURVE, &imported, false, " Error: requested_ec_curve != imported_ec_curve");
}

int key_imp_check_fmt(const key_imp_ctx* ctx) {
    // Curve 25519 keys pass in either form because key_imp_init has already parsed them. For other
    // asymmetric keys PKCS#8 is required, for symmetric ones raw bytes.
    bool ok = ctx->c25519 || (ctx->symmetric ? ctx->format == KM_KEY_FORMAT_RAW : ctx->format == KM_KEY_FORMAT_PKCS8);
    if (ok) return 0;
    KM_LOGE("%skey_imp_check_fmt() failed");
    return KM_ERROR_UNSUPPORTED_KEY_FORMAT;
}

// Derived tags are filled in before km_check_key_params, so that the check sees the real size,
// exponent and curve even if the client left them out.
int key_imp_check(key_imp_ctx* ctx) {
    if (km_is_algorithm_supported(ctx->algorithm) != 0) {
        KM_LOGE("%sError: KM_ERROR_UNSUPPORTED_ALGORITHM");
        return KM_ERROR_UNSUPPORTED_ALGORITHM;
    }
    int r = key_imp_size_process(ctx);
    if (r == 0 && ctx->algorithm == KM_ALGORITHM_RSA) r = key_imp_rsaexp_process(ctx);
    if (r == 0 && ctx->algorithm == KM_ALGORITHM_EC && !ctx->c25519) r = key_imp_eccurv_process(ctx);
    if (r != 0) return r;
    if ((r = km_check_key_params(ctx->par)) != 0) {
        KM_LOGE("%skm_check_key_params() failed %d", r);
        return r;
    }
    return key_imp_check_fmt(ctx);
}

int key_do_import(key_imp_ctx* ctx) {
    // Both outcomes of the SPU call end in an error, so no material is produced on this branch.
    if (ctx->spu) {
        int r = tz_spu_import_key(ctx->input->data, ctx->input->length);
        KM_LOGE("%sFailed: SPU import %d", r);
        return r != 0 ? r : KM_ERROR_UNKNOWN_ERROR;
    }
    // Curve 25519 keys are encoded anew from pkey, which gives raw and PKCS#8 input the same
    // stored form. Other keys are stored as the client sent them, in a copy that can be wiped
    // without touching the input.
    ctx->material = ctx->c25519 ? km_private_key_to_der(ctx->pkey) : km_asn1_string_dup(ctx->input);
    return ctx->material ? 0 : KM_ERROR_UNKNOWN_ERROR;
}

int run_pipeline(key_imp_ctx* ctx) {
    int r = key_imp_init(ctx);
    if (r == 0) r = key_imp_check(ctx);
    if (r == 0) r = key_do_import(ctx);
    return r;
}

bool is_empty(const km_asn1_string* s) { return !s || s->length == 0; }

// Export step 1: a blob that does not open still answers the root of trust when asked.
int export_deserialize(const KM_INDATA* in, KM_OUTDATA* out, KM_KEY_BLOB** key) {
    int r = km_deserialize_key(in, key);
    if (r == 0) return 0;
    KM_LOGE("%sDeserialization failed with err %d", r);
    if (r != KM_ERROR_INVALID_KEY_BLOB || km_is_rot_required(in->par) != 1) return r;
    // The caller still gets the original error; the root of trust merely accompanies it in the
    // response.
    return swd_add_rot_to_response(out) != 0 ? KM_ERROR_UNKNOWN_ERROR : r;
}

int key_exp_check(const KM_INDATA* in, const km_stack* key_par, uint32_t* algorithm) {
    uint32_t format = 0;
    // Comes first so that a storage key asked for in format 4 or above gets its own error code.
    // For other keys such a format is an invalid argument further down.
    if (km_get_tag(key_par, KM_TAG_STORAGE_KEY, 0, nullptr) == 1 && in->int0 &&
        km_get_ASN1_INTEGER(in->int0, &format) == 0 && format >= kFirstStorageFormat) {
        return KM_ERROR_STORAGE_KEY_UNSUPPORTED;
    }
    if (km_get_tag(key_par, KM_TAG_ALGORITHM, 0, algorithm) != 1 || !in->int0 ||
        km_get_ASN1_INTEGER(in->int0, &format) != 0) {
        KM_LOGE("%sFailed to extract alg or fmt");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    if (format >= kFirstStorageFormat) return KM_ERROR_INVALID_ARGUMENT;
    if (km_is_algorithm_supported(*algorithm) != 0) {
        KM_LOGE("%sError: KM_ERROR_UNSUPPORTED_ALGORITHM");
        return KM_ERROR_UNSUPPORTED_ALGORITHM;
    }
    bool symmetric = *algorithm != KM_ALGORITHM_RSA && *algorithm != KM_ALGORITHM_EC;
    if (symmetric && format == KM_KEY_FORMAT_RAW) {
        KM_LOGE("%sFailed: cannot export symetric key");
        return KM_ERROR_UNSUPPORTED_KEY_FORMAT;
    }
    // What remains is an RSA or EC key with X509 as the format, the one combination that can be
    // exported.
    if (symmetric || format != KM_KEY_FORMAT_X509) {
        KM_LOGE("%skey_exp_check_fmt() failed");
        return KM_ERROR_UNSUPPORTED_KEY_FORMAT;
    }
    return 0;
}

// The public half as DER SubjectPublicKeyInfo.
int key_exp_unpack_asymm(const KM_KEY_BLOB* key, uint32_t algorithm, KM_OUTDATA* out) {
    int type = algorithm == KM_ALGORITHM_RSA ? EVP_PKEY_RSA : EVP_PKEY_EC;
    EVP_PKEY* pkey = km_parse_private_key(key->key, type);
    if (!pkey && type == EVP_PKEY_EC) {
        // Curve-25519 keys are kept as PKCS#8 of their own type.
        const uint8_t* p = key->key->data;
        // The call moves the pointer it is given, so it works on a local copy and the blob's own
        // data pointer stays put.
        pkey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(key->key->length));
    }
    if (!pkey) {
        KM_LOGE("%sd2i_PrivateKey() failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    // Called without a buffer to learn the length, which allows the limit to be checked before
    // anything is allocated. With der null, the second call allocates the buffer itself.
    int len = i2d_PUBKEY(pkey, nullptr);
    uint8_t* der = nullptr;
    int r = 0;
    if (len <= 0 || static_cast<size_t>(len) > kMaxPublicKey) {
        KM_LOGE("%si2d_PublicKey() failed or size too big");
        r = KM_ERROR_UNKNOWN_ERROR;
    } else if (i2d_PUBKEY(pkey, &der) != len) {
        KM_LOGE("%si2d_PublicKey() failed");
        r = KM_ERROR_UNKNOWN_ERROR;
    } else {
        km_asn1_string* encoded = km_set_ASN1_OCTET_STRING(der, static_cast<size_t>(len));
        if (!encoded) {
            r = KM_ERROR_UNKNOWN_ERROR;
        } else {
            km_asn1_string_free(out->bin0);
            out->bin0 = encoded;
        }
    }
    OPENSSL_free(der);
    EVP_PKEY_free(pkey);
    return r;
}

}  // namespace

// On success the caller owns *material; on failure it is left untouched. Tags may have been added
// to set in both cases.
int km_import_key_material(km_stack* set, uint32_t format, const km_asn1_string* key, km_asn1_string** material) {
    key_imp_ctx ctx = {};
    ctx.par = set;
    ctx.input = key;
    ctx.format = format;
    int r = is_empty(key) ? KM_ERROR_INVALID_ARGUMENT : run_pipeline(&ctx);
    if (r == 0) {
        *material = ctx.material;
        // Ownership has moved to the caller; without this, key_imp_free would wipe and free the
        // returned bytes.
        ctx.material = nullptr;
    }
    key_imp_free(&ctx);
    return r;
}

// Command 4.
int32_t swd_import_key(const KM_INDATA* in, KM_OUTDATA* out) {
    auto* request = const_cast<KM_INDATA*>(in);  // the dispatcher owns and frees the request
    // Storage keys take a separate route and skip the whole pipeline, including its parameter
    // checks.
    if (km_get_tag(in->par, KM_TAG_STORAGE_KEY, 0, nullptr) == 1) {
        int r = swd_import_fbe_key(in, out);
        KM_LOGE("%sswd_import_fbe_key() failed. ret:%d", r);
        return r;
    }
    uint32_t format = 0;
    if (!in->int0 || km_get_ASN1_INTEGER(in->int0, &format) != 0 || !request->par) {
        KM_LOGE("%sFailed to get import params");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    key_imp_ctx ctx = {};
    ctx.par = request->par;
    ctx.input = in->bin0;
    ctx.format = format;
    // An absent or empty key is stopped here because the pipeline reads the input without checking
    // it again.
    int r = is_empty(in->bin0) ? KM_ERROR_INVALID_ARGUMENT : run_pipeline(&ctx);
    if (r == 0 && (r = km_pack_key_data(request, out, KM_ORIGIN_IMPORTED, ctx.material)) != 0) {
        KM_LOGE("%skm_pack_key_data() failed");
    }
    // Symmetric keys have no public half to certify. This has to come before key_imp_free, which
    // releases pkey.
    if (r == 0 && !ctx.symmetric) r = km_attest_new_key(request, out, ctx.pkey);
    key_imp_free(&ctx);
    return r;
}

// Command 5.
int32_t swd_export_key(const KM_INDATA* in, KM_OUTDATA* out) {
    KM_KEY_BLOB* key = nullptr;
    int r = export_deserialize(in, out, &key);
    if (r != 0) return r;
    uint32_t algorithm = 0;
    // A non-zero result skips the remaining steps but still reaches the free at the end, since the
    // opened blob holds the private key.
    r = key_exp_check(in, key->par, &algorithm);
    if (r == 0 && km_get_tag(key->par, KM_TAG_SPU_KEY, 0, nullptr) > 0) {
        r = tz_spu_export_key(key->key->data, key->key->length, nullptr, nullptr);
        KM_LOGE("%sFailed: SPU export %d", r);
    }
    if (r == 0) r = key_exp_unpack_asymm(key, algorithm, out);
    KM_KEY_BLOB_free(key);
    return r;
}
