/*
 * Decides whether a parameter set may become a key, and completes it with defaults on the way.
 * check_key_params runs the rules in a fixed order and returns the first error: tags that are
 * refused outright, then MAC lengths, then the defaults, then purposes, sizes and exponents, and
 * at the end block modes, paddings and digests against the purposes. The defaults have to come
 * before that last group, which needs at least one purpose in the set. The set is changed in
 * place, so a caller sees the added entries even when a later rule fails.
 */
#include "keygen/km_key_params.h"

#include "auth/km_user_auth.h"
#include "operations/km_digest.h"
#include "operations/km_op_checks.h"
#include "km_errors.h"
#include "params/km_tag_values.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "keys/km_device_state.h"

namespace {

constexpr uint32_t kMaxPurpose = 7;
constexpr uint32_t kMinHmacMacBits = 64;
constexpr uint32_t kMinGcmMacBits = 96;
constexpr uint32_t kMaxGcmMacBits = 128;

// A failed lookup (negative) reads as absent here. Code that must tell the two apart calls
// km_get_tag itself, as check_exportable_tag does.
bool has_tag(const km_stack* set, uint32_t tag) { return km_get_tag(set, tag, 0, nullptr) > 0; }

int check_ec_curve_tag(uint32_t algorithm, const km_stack* set) {
    if (algorithm == KM_ALGORITHM_EC || !has_tag(set, KM_TAG_EC_CURVE)) return 0;
    KM_LOGE("%sKey for algorithm %s can not be generated with requested EC_CURVE tag", km_algorithm_to_str(algorithm));
    return KM_ERROR_INVALID_ARGUMENT;
}

// Symmetric and HMAC keys may carry the tag; a negative count is passed on as the error.
int check_exportable_tag(uint32_t algorithm, const km_stack* set) {
    if (algorithm != KM_ALGORITHM_RSA && algorithm != KM_ALGORITHM_EC) return 0;
    int count = km_get_tag(set, KM_TAG_EXPORTABLE, 0, nullptr);
    if (count < 0) {
        KM_LOGE("%sFailed to get KM_TAG_EXPORTABLE tag count from shared memory");
        return count;
    }
    if (count == 0) return 0;
    KM_LOGE("%sRSA and EC keys can not be generated with KM_TAG_EXPORTABLE tag");
    return KM_ERROR_INVALID_TAG;
}

// The minimum MAC length must fit the digest, so a digest is required before the length can be
// judged.
int km_verify_min_mac_len_hmac(const km_stack* set) {
    uint32_t min_mac = 0;
    if (km_get_tag(set, KM_TAG_MIN_MAC_LENGTH, 0, &min_mac) < 0) {
        KM_LOGE("%sFailed to get min_mac_length for HMAC");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    int digests = km_get_tag(set, KM_TAG_DIGEST, 0, nullptr);
    if (digests < 1) {
        KM_LOGE("%sError. No valid Digest TAG.");
        return KM_ERROR_UNSUPPORTED_DIGEST;
    }
    // Picks the numerically largest digest tag value, whose output size then bounds the MAC. Sets
    // with two or more digests are refused afterwards in check_key_params, so for an accepted key
    // this is its one digest.
    uint32_t highest = 0;
    for (int i = 0; i < digests; i++) {
        uint32_t digest = 0;
        if (km_get_tag(set, KM_TAG_DIGEST, i, &digest) < 1) return KM_ERROR_UNSUPPORTED_DIGEST;
        if (digest > highest) highest = digest;
    }
    uint32_t digest_bits = get_md_size_bits(highest);
    if (digest_bits == 0) return KM_ERROR_UNSUPPORTED_DIGEST;
    // With SHA-256 the limit is 256 bits: 64 and 256 pass, 264 is longer than the digest, 56 is
    // under the floor and 100 is not whole bytes. A missing tag is no lookup error above; min_mac
    // starts at 0, which is under the floor too.
    if (min_mac > digest_bits || min_mac < kMinHmacMacBits || min_mac % 8 != 0) {
        KM_LOGE("%sMin_mac_len %u is not valid for HMAC", min_mac);
        return KM_ERROR_UNSUPPORTED_MIN_MAC_LENGTH;
    }
    return 0;
}

int km_verify_min_mac_len_aes(const km_stack* set) {
    uint32_t gcm = KM_MODE_GCM;
    int is_gcm = km_is_tag_value_exist(set, KM_TAG_BLOCK_MODE, &gcm);
    if (is_gcm < 0) {
        KM_LOGE("%sFailed to check block mode");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    uint32_t min_mac = 0;
    // Read before the mode is considered, so a failed lookup is an error for AES keys without GCM
    // as well.
    int count = km_get_tag(set, KM_TAG_MIN_MAC_LENGTH, 0, &min_mac);
    if (count < 0) {
        KM_LOGE("%sFailed to get min_mac_length for AES");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    // Other block modes produce no MAC, so a minimum length is neither required nor checked for
    // them.
    if (is_gcm != 1) return 0;
    if (count == 0) {
        KM_LOGE("%sIf BLOCK_MODE is specified with value GCM, then the caller must also provide MIN_MAC_LENGTH");
        return KM_ERROR_MISSING_MIN_MAC_LENGTH;
    }
    // The lengths that pass are 96, 104, 112, 120 and 128 bits.
    if (min_mac < kMinGcmMacBits || min_mac > kMaxGcmMacBits || min_mac % 8 != 0) {
        KM_LOGE("%sMin_mac_len %u is not valid for AES GCM encryption mode", min_mac);
        return KM_ERROR_UNSUPPORTED_MIN_MAC_LENGTH;
    }
    return 0;
}

// Defaults that make every key usable in its algorithm's plainest mode; transient, so they are
// neither stored in the blob nor returned.
int add_default_params(uint32_t algorithm, km_stack* set) {
    struct entry {
        uint32_t tag;
        uint32_t value;
    };
    // A tag may appear more than once, each entry adding one value. The counts set in the switch
    // below must match these tables.
    static const entry kSymmetric[] = {{KM_TAG_PADDING, KM_PAD_NONE}, {KM_TAG_BLOCK_MODE, KM_MODE_ECB},
                                       {KM_TAG_PURPOSE, KM_PURPOSE_ENCRYPT}, {KM_TAG_PURPOSE, KM_PURPOSE_DECRYPT}};
    static const entry kRsa[] = {{KM_TAG_PADDING, KM_PAD_NONE}, {KM_TAG_PURPOSE, KM_PURPOSE_ENCRYPT},
                                 {KM_TAG_DIGEST, KM_DIGEST_NONE}, {KM_TAG_PURPOSE, KM_PURPOSE_VERIFY}};
    static const entry kEc[] = {{KM_TAG_DIGEST, KM_DIGEST_NONE}, {KM_TAG_PURPOSE, KM_PURPOSE_VERIFY}};
    static const entry kHmac[] = {{KM_TAG_PURPOSE, KM_PURPOSE_VERIFY}};
    const entry* begin = nullptr;
    size_t n = 0;
    switch (algorithm) {
        case KM_ALGORITHM_AES:
        case KM_ALGORITHM_TRIPLE_DES: begin = kSymmetric, n = 4; break;
        case KM_ALGORITHM_RSA: begin = kRsa, n = 4; break;
        case KM_ALGORITHM_EC: begin = kEc, n = 2; break;
        case KM_ALGORITHM_HMAC: begin = kHmac, n = 1; break;
        // An algorithm without a table gets no defaults and is no error at this point.
        default: return 0;
    }
    for (size_t i = 0; i < n; i++) {
        if (km_add_tag(set, begin[i].tag, &begin[i].value, KM_PARAM_FLAG_TRANSIENT) < 0) return KM_ERROR_INVALID_ARGUMENT;
    }
    return 0;
}

int check_purposes(uint32_t algorithm, const km_stack* set) {
    int count = km_get_tag(set, KM_TAG_PURPOSE, 0, nullptr);
    for (int i = 0; i < count; i++) {
        uint32_t purpose = 0;
        if (km_get_tag(set, KM_TAG_PURPOSE, i, &purpose) < 1) return KM_ERROR_UNSUPPORTED_PURPOSE;
        if (km_is_algorithm_supported(algorithm) != 0) return KM_ERROR_UNSUPPORTED_ALGORITHM;
        if (purpose > kMaxPurpose) return KM_ERROR_UNSUPPORTED_PURPOSE;
    }
    return 0;
}

// Sizes are in bits. Triple DES counts 56 bits for each 8-byte key part, so 168 stands for 24
// stored bytes.
bool key_size_supported(uint32_t algorithm, uint32_t size) {
    switch (algorithm) {
        case KM_ALGORITHM_RSA:
            return size == 512 || size == 768 || size == 1024 || size == 2048 || size == 3072 || size == 4096;
        case KM_ALGORITHM_EC: return size == 224 || size == 253 || size == 256 || size == 384 || size == 521;
        case KM_ALGORITHM_AES: return size == 128 || size == 192 || size == 256;
        case KM_ALGORITHM_TRIPLE_DES: return size == 112 || size == 168;
        // Treated as HMAC: km_is_key_size_supported has refused unsupported algorithms before it
        // calls this. 72 passes, 100 does not, as it is not a multiple of 8.
        default:
            if (size >= 64 && size <= 2048 && size % 8 == 0) return true;
            KM_LOGE("%sUnsupported HMAC key size = %u", size);
            return false;
    }
}

// Checks each KEY_SIZE entry; a set without one passes, so code that needs a size has to obtain it
// itself.
int km_is_key_size_supported(uint32_t algorithm, const km_stack* set) {
    int count = km_get_tag(set, KM_TAG_KEY_SIZE, 0, nullptr);
    for (int i = 0; i < count; i++) {
        uint32_t size = 0;
        if (km_get_tag(set, KM_TAG_KEY_SIZE, i, &size) < 1) return KM_ERROR_UNSUPPORTED_KEY_SIZE;
        if (km_is_algorithm_supported(algorithm) != 0) return KM_ERROR_UNSUPPORTED_ALGORITHM;
        if (!key_size_supported(algorithm, size)) return KM_ERROR_UNSUPPORTED_KEY_SIZE;
    }
    return 0;
}

// For other algorithms the mere presence of the tag is an error. An RSA set without it passes
// here, and key_gen_init is what insists on an exponent for generation.
int check_public_exponents(uint32_t algorithm, const km_stack* set) {
    int count = km_get_tag(set, KM_TAG_RSA_PUBLIC_EXPONENT, 0, nullptr);
    for (int i = 0; i < count; i++) {
        uint64_t exponent = 0;
        if (algorithm != KM_ALGORITHM_RSA || km_get_tag(set, KM_TAG_RSA_PUBLIC_EXPONENT, i, &exponent) < 1) {
            return KM_ERROR_INVALID_ARGUMENT;
        }
        uint32_t low = static_cast<uint32_t>(exponent);
        if (low != 3 && low != 65537) return KM_ERROR_INVALID_ARGUMENT;
    }
    return 0;
}

// The import flag affects nothing but the early-boot rule; all the others are the same for
// generation and import.
int check_key_params(km_stack* set, bool import) {
    int r = 0;
    if (import && (r = km_check_early_boot(set)) != 0) {
        KM_LOGE("%sFailed: Early boot ended, but KM_TAG_EARLY_BOOT_ONLY found");
        return r;
    }
    uint32_t algorithm = 0;
    if (km_get_tag(set, KM_TAG_ALGORITHM, 0, &algorithm) != 1) {
        KM_LOGE("%sNo valid algorithm tag!");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    if (has_tag(set, KM_TAG_ROLLBACK_RESISTANCE)) {
        KM_LOGE("%sNot support KM_TAG_ROLLBACK_RESISTANCE tag");
        return KM_ERROR_ROLLBACK_RESISTANCE_UNAVAILABLE;
    }
    if ((r = check_ec_curve_tag(algorithm, set)) != 0 || (r = check_exportable_tag(algorithm, set)) != 0) return r;
    if (algorithm == KM_ALGORITHM_HMAC && (r = km_verify_min_mac_len_hmac(set)) != 0) return r;
    if (algorithm == KM_ALGORITHM_AES && (r = km_verify_min_mac_len_aes(set)) != 0) return r;
    // km_verify_min_mac_len_hmac has already refused an HMAC set without a digest, so after this
    // check exactly one is left.
    int digests = km_get_tag(set, KM_TAG_DIGEST, 0, nullptr);
    if (algorithm == KM_ALGORITHM_HMAC && digests >= 2) {
        KM_LOGE("%sRequested %d digests for hmac", digests);
        return KM_ERROR_UNSUPPORTED_DIGEST;
    }
    // From here on the set contains the defaults, and the checks below run over them together with
    // the client's own values.
    if ((r = add_default_params(algorithm, set)) != 0) return r;
    if ((r = check_purposes(algorithm, set)) != 0) return r;
    if ((r = km_is_key_size_supported(algorithm, set)) != 0) return r;
    if ((r = check_public_exponents(algorithm, set)) != 0) return r;
    if ((r = km_check_params_by_purpose(algorithm, set, KM_TAG_BLOCK_MODE, KM_ERROR_UNSUPPORTED_BLOCK_MODE,
                                        km_check_block_mode)) != 0 ||
        (r = km_check_params_by_purpose(algorithm, set, KM_TAG_PADDING, KM_ERROR_UNSUPPORTED_PADDING_MODE,
                                        km_check_padding)) != 0 ||
        (r = km_check_params_by_purpose(algorithm, set, KM_TAG_DIGEST, KM_ERROR_UNSUPPORTED_DIGEST,
                                        km_check_digest)) != 0) {
        return r;
    }
    // A positive result is an answer and not a failure, so it is turned into 0; negative values
    // are errors.
    r = swd_is_key_requires_authentication(set);
    return r < 0 ? r : 0;
}

}  // namespace

int _km_check_key_params(km_stack* set) { return check_key_params(set, false); }

int km_check_key_params(km_stack* set) { return check_key_params(set, true); }

int km_check_params_by_purpose(uint32_t algorithm, const km_stack* set, uint32_t tag, int error, km_value_check check) {
    int values = km_get_tag(set, tag, 0, nullptr);
    // A tag that is absent has nothing to check, while a failed count becomes the caller's error
    // for that tag.
    if (values <= 0) return values < 0 ? error : 0;
    int purposes = km_get_tag(set, KM_TAG_PURPOSE, 0, nullptr);
    if (purposes < 0) return KM_ERROR_UNSUPPORTED_PURPOSE;
    // Values without any purpose to justify them are refused.
    if (purposes == 0) return error;
    for (int v = 0; v < values; v++) {
        uint32_t value = 0;
        if (km_get_tag(set, tag, v, &value) < 1) return error;
        bool passes = false;
        // Stops at the first purpose that accepts the value. For a key with ENCRYPT and VERIFY, a
        // padding that fits ENCRYPT alone passes, but one that fits neither fails the whole set,
        // whatever the other values do.
        for (int p = 0; p < purposes && !passes; p++) {
            uint32_t purpose = 0;
            if (km_get_tag(set, KM_TAG_PURPOSE, p, &purpose) < 1) return KM_ERROR_UNSUPPORTED_PURPOSE;
            passes = check(purpose, algorithm, value) == 0;
        }
        if (!passes) return error;
    }
    return 0;
}
