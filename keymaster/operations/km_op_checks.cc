/*
 * Decides whether a begin may go ahead and whether a later step carries the user token it needs.
 * km_operation_init scans the key's and the request's parameters once, then runs the checks in a
 * fixed order over those scans: device state, algorithm, refused combinations, key object and,
 * unless only the public half of a key is used, what the key authorizes. The first refusal is
 * logged and returned, so the order also settles which error a client sees when several apply.
 * Only after the last check is the operation created, taking over the request's parameter set.
 * km_verify_user_update_finish later works from the parameters stored in that operation.
 */
#include "operations/km_op_checks.h"

#include "keys/km_key_objects.h"
#include "auth/km_user_auth.h"
#include "operations/km_operation.h"
#include "km_errors.h"
#include "params/km_tag_values.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "keys/km_device_state.h"

namespace {

// Plays two parts: in a table column it means the column is not compared, and as a request value
// it means the tag was absent. An absent tag therefore never equals a concrete column such as
// digest 0.
constexpr uint32_t ANY = KM_COMBINATION_ANY;
constexpr uint32_t kMaxPurpose = 7;
constexpr uint32_t RSA = KM_ALGORITHM_RSA, EC = KM_ALGORITHM_EC, AES = KM_ALGORITHM_AES,
                   TDES = KM_ALGORITHM_TRIPLE_DES, HMAC = KM_ALGORITHM_HMAC;

// Logged under the name of the check that refused.
int fail(const char* step, int error) {
    km_log_write(KM_LOG_ERR, "%sFailed with error: %s", km_log_prefix(KM_LOG_ERR, step, __LINE__),
                 km_error_to_str(static_cast<uint32_t>(error)));
    return error;
}

// The support check answers 0 for success, so the result is turned round here.
bool known_algorithm(uint32_t algorithm) { return km_is_algorithm_supported(algorithm) == 0; }

// Rows 0-7 compare the purpose, rows 8-34 purpose and padding, rows 35-44 the padding; rows 32
// and 34 also the key size, rows 43 and 44 also the block mode.
bool row_matches(int index, const km_combination_row& row, uint32_t purpose, uint32_t padding, uint32_t digest,
                 uint32_t key_size, uint32_t block_mode) {
    // The row's position decides which columns count, so a row added or moved in the table must
    // stay within its group, and these bounds must move with the groups. For example row 0 refuses
    // EC with purpose 0 whatever padding or digest is asked for.
    if (index < 8) return row.purpose == purpose;
    // Rows from 35 on hold "any" as their purpose. Comparing it would never match a real purpose,
    // and those rows would refuse nothing.
    if (index < 35 && row.purpose != purpose) return false;
    // Padding has no "any" exemption, because each row from 8 on names a concrete padding. A
    // request without padding matches none of them.
    if (row.padding != padding) return false;
    // A request that names no digest arrives as "any" and so fails a row asking for digest 0. Row
    // 9 refuses RSA purpose 0 with padding 2 only when digest 0 is named outright.
    if (row.digest != ANY && row.digest != digest) return false;
    if (row.key_size != ANY && row.key_size != key_size) return false;
    if (row.block_mode != ANY && row.block_mode != block_mode) return false;
    return true;
}

// What the checks read of the key's and of the request's parameters. Each set is passed over
// once for them; every lookup is still settled where the checks reach it, in their order, with
// the result and lines of its own km_get_tag.
// The key's purposes and modes are looked for by value; the scan finds where their entries start.
// Tags most keys hold come first: an entry found is matched against the tags in this order.
enum {
    kKeyAlgorithm,
    kKeyPurpose,
    kKeySize,
    kKeyBlockMode,
    kKeyPadding,
    kKeyDigest,
    kKeyAuthTag,
    kKeyActive,
    kKeyOriginationExpire,
    kKeyUsageExpire,
    kKeyEarlyBootOnly,
    kKeyUnlockedRequired,
    kKeyTagCount
};
// Must keep the order of the enum above, since a scan result is fetched by position: kKeySize is
// 2, and entry 2 here is KM_TAG_KEY_SIZE. Changing only one of the two makes a check read another
// tag's value.
constexpr uint32_t kKeyTags[kKeyTagCount] = {KM_TAG_ALGORITHM,
                                             KM_TAG_PURPOSE,
                                             KM_TAG_KEY_SIZE,
                                             KM_TAG_BLOCK_MODE,
                                             KM_TAG_PADDING,
                                             KM_TAG_DIGEST,
                                             KM_TAG_EKEY_BLOB_AUTH_TAG,
                                             KM_TAG_ACTIVE_DATETIME,
                                             KM_TAG_ORIGINATION_EXPIRE_DATETIME,
                                             KM_TAG_USAGE_EXPIRE_DATETIME,
                                             KM_TAG_EARLY_BOOT_ONLY,
                                             KM_TAG_UNLOCKED_DEVICE_REQUIRED};
// The key's list is the longer one, 12 tags against 6 for the request, so this assertion covers
// both scans.
static_assert(kKeyTagCount <= KM_MAX_TAG_READS);
// Positions in kBeginTags below, under the same rule: both lists change together.
enum { kBeginAlgorithm, kBeginDigest, kBeginPadding, kBeginBlockMode, kBeginMgf, kBeginNow, kBeginTagCount };
constexpr uint32_t kBeginTags[kBeginTagCount] = {KM_TAG_ALGORITHM,  KM_TAG_DIGEST,
                                                 KM_TAG_PADDING,    KM_TAG_BLOCK_MODE,
                                                 KM_TAG_RSA_OAEP_MGF_DIGEST, KM_TAG_REQUEST_DATETIME};

// The scans point at entries of the parameter sets, so both sets must outlive them.
struct scanned_params {
    km_tag_scan key;
    km_tag_scan begin;
};

void scan_params(const km_stack* key_params, const km_stack* begin_params, scanned_params* scans) {
    km_scan_tags(key_params, kKeyTags, kKeyTagCount, &scans->key);
    km_scan_tags(begin_params, kBeginTags, kBeginTagCount, &scans->begin);
}

// The count of a read tag, or -1000 on a failed read; an absent tag reads as "any".
int any_when_absent(int count, uint32_t* value) {
    // On a failed read the value is not replaced by "any", so callers must look at the count
    // before using it.
    if (count < 0) return KM_ERROR_UNKNOWN_ERROR;
    if (count == 0) *value = ANY;
    return count;
}

// The first value of a tag, or "any" when it is absent; the count, or -1000 on a failed read.
int first_value(const km_tag_scan& scan, int k, uint32_t* value) {
    *value = ANY;
    // The count is passed on rather than reduced to found or not found, which lets
    // check_combination notice a tag given twice.
    return any_when_absent(km_scanned_tag(&scan, k, value), value);
}

// The algorithm comes from the key; the request may leave it out, but if it names one it must be
// the same. The output is written before it is checked, so it holds a usable algorithm only when 0
// is returned.
int km_validate_operation_algorithm(const scanned_params& scans, uint32_t* algorithm) {
    // Below 1 covers both an absent tag and a failed read: a key without an algorithm cannot be
    // used.
    if (km_scanned_tag(&scans.key, kKeyAlgorithm, algorithm) < 1) return KM_ERROR_INVALID_ARGUMENT;
    // The key's own algorithm is judged first, so an unsupported one is reported as such even when
    // the request disagrees with it.
    int r = km_is_algorithm_supported(*algorithm);
    if (r != 0) return r;
    uint32_t requested = 0;
    int count = km_scanned_tag(&scans.begin, kBeginAlgorithm, &requested);
    if (count < 0) return KM_ERROR_UNKNOWN_ERROR;
    if (count > 0 && requested != *algorithm) return KM_ERROR_INCOMPATIBLE_ALGORITHM;
    return 0;
}

// Finds the key object through the auth tag stored among the key's parameters. The result is
// nullptr when there is no such tag, and km_operation_init turns a nullptr into an unknown error.
KM_KEY_OBJECT* km_get_key_object_by_params(const km_stack* key_params, const km_tag_scan& key) {
    // The key's scan holds a single entry's value; any other case takes the general lookup,
    // which answers it with its own lines.
    const KM_PARAM* single = key.count[kKeyAuthTag] == 1 && !key.unreadable ? key.first[kKeyAuthTag] : nullptr;
    // A single entry that holds neither string leaves the id null and ends in the same refusal as
    // an absent tag.
    const km_asn1_string* id = single ? (single->b ? single->b : single->i)
                                      : km_get_km_param_value(key_params, KM_TAG_EKEY_BLOB_AUTH_TAG, 0);
    if (!id) {
        KM_LOGE("%sAuth tag is absent in params");
        return nullptr;
    }
    return key_objects_get(id);
}

// A key may list several purposes, so the requested one is searched for by value instead of being
// compared with the first entry.
int km_authorize_begin(uint32_t algorithm, uint32_t purpose, const scanned_params& scans,
                       const km_stack* key_params) {
    // Anything but a clear 1 refuses, so a failed search never authorizes a purpose.
    if (km_scanned_value_exists(&scans.key, key_params, kKeyPurpose, &purpose) != 1) {
        return KM_ERROR_INCOMPATIBLE_PURPOSE;
    }
    // When called from km_operation_init this answers 0, because check_combination has already
    // refused unknown algorithms and purposes above 7.
    return km_check_purpose(algorithm, purpose);
}

// One mode the request may name, with where to find it in both scans and how to tell whether its
// value is supported at all.
struct mode_check {
    uint32_t tag;
    int scanned;  // its index in the request's scan
    int authorized;  // its index in the key's scan
    int (*supported)(uint32_t purpose, uint32_t algorithm, uint32_t value);
    // Returned both for an unsupported value and for one the key does not authorize; the code that
    // `supported` gives is not passed on.
    int32_t result;
};
// The order decides which error is reported when several modes are wrong: padding, then digest,
// then block mode.
constexpr mode_check kModeChecks[] = {
    {KM_TAG_PADDING, kBeginPadding, kKeyPadding, km_check_padding, KM_ERROR_INCOMPATIBLE_PADDING_MODE},
    {KM_TAG_DIGEST, kBeginDigest, kKeyDigest, km_check_digest, KM_ERROR_INCOMPATIBLE_DIGEST},
    {KM_TAG_BLOCK_MODE, kBeginBlockMode, kKeyBlockMode, km_check_block_mode, KM_ERROR_INCOMPATIBLE_BLOCK_MODE},
};

// Holds the modes named in the request against those the key lists. Only the first value of each
// tag is looked at, which is enough for digest and padding because check_combination has already
// refused a request with more than one of either.
int km_validate_operation_tags(uint32_t algorithm, uint32_t purpose, const scanned_params& scans,
                               const km_stack* key_params) {
    for (const mode_check& check : kModeChecks) {
        uint32_t value = 0;
        int count = km_scanned_tag(&scans.begin, check.scanned, &value);
        if (count < 0) return count;
        // A mode the request leaves out is not an error here; check_combination decides where RSA
        // needs a padding or a digest.
        if (count == 0) continue;
        // Comes before the exception for EC signatures below, so even there a padding value
        // outside the supported ones is refused.
        if (check.supported(purpose, algorithm, value) != 0) return check.result;
        if (km_scanned_value_exists(&scans.key, key_params, check.authorized, &value) == 1) continue;
        // An ECDSA signature has no padding: whatever the client names is ignored.
        if (check.tag == KM_TAG_PADDING && algorithm == EC && purpose == KM_PURPOSE_SIGN) continue;
        KM_LOGE("%sIncompatible tag %s, requested %u but not authorized", km_tag_to_str(check.tag), value);
        return check.result;
    }
    return 0;
}

// A date check against the request time: `expired` tells whether `now` is past `limit`.
int check_date(const km_tag_scan& key, int k, uint64_t now, bool activation, int32_t read_error, const char* message) {
    uint64_t limit = 0;
    int count = km_scanned_tag(&key, k, &limit);
    if (count < 0) return read_error;
    // A key without this date has no such limit.
    if (count == 0) return 0;
    // The limit itself does not count as valid: with an activation date of 1000, a request at 1000
    // is refused and one at 1001 passes. This branch returns before `message` is used.
    if (activation) return now > limit ? 0 : KM_ERROR_KEY_NOT_YET_VALID;
    // Expiry also takes effect at the limit itself: with a limit of 1000, 999 passes and 1000 is
    // expired.
    if (now < limit) return 0;
    KM_LOGE("%s%s", message);
    return KM_ERROR_KEY_EXPIRED;
}

// The request's scan is taken before the user check appends its two flags to the request: those
// entries are neither unreadable nor of a tag read here, so the scan still holds for the time.
int km_validate_datetime_tags(uint32_t purpose, const scanned_params& scans) {
    uint64_t now = 0;
    // The request must carry one time entry, even when the key has no dates, since there is no
    // other clock to fall back on here.
    if (km_scanned_tag(&scans.begin, kBeginNow, &now) != 1) return KM_ERROR_UNKNOWN_ERROR;
    int r = check_date(scans.key, kKeyActive, now, true, KM_ERROR_UNKNOWN_ERROR, "");
    if (r != 0) return r;
    // The purpose picks which expiry date applies. A purpose outside the four named here and below
    // is held to the activation date alone.
    if (purpose == KM_PURPOSE_ENCRYPT || purpose == KM_PURPOSE_SIGN) {
        return check_date(scans.key, kKeyOriginationExpire, now, false, KM_ERROR_UNKNOWN_ERROR,
                          "key expired for signing and encryption purposes ");
    }
    // RSA and EC verification never gets this far from km_operation_init, which skips the dates
    // for public key operations, so a verify seen here belongs to HMAC.
    if (purpose == KM_PURPOSE_DECRYPT || purpose == KM_PURPOSE_VERIFY) {
        return check_date(scans.key, kKeyUsageExpire, now, false, KM_ERROR_UNKNOWN_ERROR,
                          "key expired for verification and decryption purposes ");
    }
    return 0;
}

// Encrypting or verifying with RSA or EC needs only the public half, which anyone may hold, so
// restricting it through the key's authorizations would protect nothing. AES encryption and HMAC
// verification use the secret itself and are not included.
bool is_public_key_operation(uint32_t algorithm, uint32_t purpose) {
    return (algorithm == RSA || algorithm == EC) && (purpose == KM_PURPOSE_ENCRYPT || purpose == KM_PURPOSE_VERIFY);
}

}  // namespace

// {algorithm, purpose, padding, digest, key size, block mode, result}
const km_combination_row km_combination_table[KM_COMBINATION_ROWS] = {
    {EC, 0, ANY, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PURPOSE},
    {EC, 1, ANY, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PURPOSE},
    {HMAC, 0, ANY, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PURPOSE},
    {HMAC, 1, ANY, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PURPOSE},
    {AES, 2, ANY, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PURPOSE},
    {AES, 3, ANY, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PURPOSE},
    {TDES, 2, ANY, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PURPOSE},
    {TDES, 3, ANY, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PURPOSE},
    {RSA, 5, 2, 4, ANY, ANY, 0},
    {RSA, 0, 2, 0, ANY, ANY, KM_ERROR_INCOMPATIBLE_DIGEST},
    {RSA, 1, 2, 0, ANY, ANY, KM_ERROR_INCOMPATIBLE_DIGEST},
    {RSA, 0, 64, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {RSA, 0, 5, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {RSA, 0, 3, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {RSA, 1, 64, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {RSA, 1, 5, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {RSA, 1, 3, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {RSA, 5, 1, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {RSA, 5, 64, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {RSA, 5, 4, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {RSA, 5, 5, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {RSA, 5, 3, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {RSA, 2, 64, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {RSA, 2, 2, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {RSA, 2, 4, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {RSA, 3, 64, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {RSA, 3, 2, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {RSA, 3, 4, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {RSA, 4, 64, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {RSA, 4, 2, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {RSA, 4, 4, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {RSA, 2, 3, 0, ANY, ANY, KM_ERROR_INCOMPATIBLE_DIGEST},
    {RSA, 2, 3, 6, 1024, ANY, KM_ERROR_INCOMPATIBLE_DIGEST},
    {RSA, 3, 3, 0, ANY, ANY, KM_ERROR_INCOMPATIBLE_DIGEST},
    {RSA, 3, 3, 6, 1024, ANY, KM_ERROR_INCOMPATIBLE_DIGEST},
    {AES, ANY, 2, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {AES, ANY, 4, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {AES, ANY, 5, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {AES, ANY, 3, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {TDES, ANY, 2, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {TDES, ANY, 4, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {TDES, ANY, 5, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {TDES, ANY, 3, ANY, ANY, ANY, KM_ERROR_UNSUPPORTED_PADDING_MODE},
    {AES, ANY, 64, ANY, ANY, 3, KM_ERROR_INCOMPATIBLE_PADDING_MODE},
    {AES, ANY, 64, ANY, ANY, 32, KM_ERROR_INCOMPATIBLE_PADDING_MODE},
};

int km_is_algorithm_supported(uint32_t algorithm) {
    switch (algorithm) {
        case RSA:
        case EC:
        case AES:
        case TDES:
        case HMAC: return 0;
        default: return KM_ERROR_UNSUPPORTED_ALGORITHM;
    }
}

int km_check_purpose(uint32_t algorithm, uint32_t purpose) {
    if (!known_algorithm(algorithm)) return KM_ERROR_UNSUPPORTED_ALGORITHM;
    // Only the range is checked. Whether a purpose suits the algorithm is left to the table: EC
    // with purpose 0 passes here and is refused by row 0.
    return purpose > kMaxPurpose ? KM_ERROR_UNSUPPORTED_PURPOSE : 0;
}

int km_check_padding(uint32_t purpose, uint32_t algorithm, uint32_t padding) {
    // An unknown algorithm is reported as an unsupported purpose here, unlike in km_check_purpose;
    // the digest and block mode checks do the same.
    if (!known_algorithm(algorithm) || purpose > kMaxPurpose) return KM_ERROR_UNSUPPORTED_PURPOSE;
    // PKCS7 lies outside the run of the other paddings and is compared separately. The algorithm
    // plays no part: RSA with PKCS7 passes here and is left to the combination table.
    bool ok = (padding >= KM_PAD_NONE && padding <= KM_PAD_RSA_PKCS1_1_5_SIGN) || padding == KM_PAD_PKCS7;
    return ok ? 0 : KM_ERROR_UNSUPPORTED_PADDING_MODE;
}

int km_check_digest(uint32_t purpose, uint32_t algorithm, uint32_t digest) {
    if (!known_algorithm(algorithm) || purpose > kMaxPurpose) return KM_ERROR_UNSUPPORTED_PURPOSE;
    // An HMAC cannot be computed without a hash, so for it the range starts above "none".
    uint32_t lowest = algorithm == HMAC ? KM_DIGEST_MD5 : KM_DIGEST_NONE;
    return digest >= lowest && digest <= KM_DIGEST_SHA_2_512 ? 0 : KM_ERROR_UNSUPPORTED_DIGEST;
}

int km_check_block_mode(uint32_t purpose, uint32_t algorithm, uint32_t mode) {
    if (!known_algorithm(algorithm) || purpose > kMaxPurpose) return KM_ERROR_UNSUPPORTED_PURPOSE;
    // The algorithm only has to be a known one, so a valid mode passes even for RSA, which has no
    // use for it.
    bool ok = mode == KM_MODE_ECB || mode == KM_MODE_CBC || mode == KM_MODE_CTR || mode == KM_MODE_GCM;
    return ok ? 0 : KM_ERROR_UNSUPPORTED_BLOCK_MODE;
}

namespace {

// Reads the tags it needs first, so a failed read outranks any refusal. Repeated tags come next,
// then the table, and last the modes RSA cannot do without, which the table cannot express because
// an absent tag matches no concrete column.
int check_combination(uint32_t purpose, uint32_t algorithm, const scanned_params& scans) {
    if (!known_algorithm(algorithm)) return KM_ERROR_UNSUPPORTED_ALGORITHM;
    if (purpose > kMaxPurpose) return KM_ERROR_UNSUPPORTED_PURPOSE;
    uint32_t key_size = ANY, digest = ANY, padding = ANY, block_mode = ANY, mgf = ANY;
    if (first_value(scans.key, kKeySize, &key_size) < 0) return KM_ERROR_UNKNOWN_ERROR;
    int digests = first_value(scans.begin, kBeginDigest, &digest);
    int paddings = first_value(scans.begin, kBeginPadding, &padding);
    int modes = first_value(scans.begin, kBeginBlockMode, &block_mode);
    // The MGF digest is read only so that a failed read of it is refused; its value is not
    // compared with anything.
    if (digests < 0 || paddings < 0 || modes < 0 || first_value(scans.begin, kBeginMgf, &mgf) < 0) {
        return KM_ERROR_UNKNOWN_ERROR;
    }
    // The table sees only the first value of each tag, so a second digest or padding would
    // otherwise go unchecked.
    if (digests > 1) return KM_ERROR_UNSUPPORTED_DIGEST;
    if (paddings > 1) return KM_ERROR_UNSUPPORTED_PADDING_MODE;
    // Block modes matter only to the block ciphers; a repeated one is let through for the other
    // algorithms.
    if ((algorithm == AES || algorithm == TDES) && modes > 1) return KM_ERROR_UNSUPPORTED_BLOCK_MODE;
    // The first matching row decides, also when its result is 0: RSA with purpose 5, padding 2 and
    // digest 4 stops at row 8 and skips the RSA checks below. RSA with purpose 2, padding 3 and
    // digest 6 is refused by row 32 for a 1024-bit key, while a 2048-bit key matches no row and
    // goes on.
    for (int i = 0; i < KM_COMBINATION_ROWS; i++) {
        const km_combination_row& row = km_combination_table[i];
        if (row.algorithm == algorithm && row_matches(i, row, purpose, padding, digest, key_size, block_mode)) {
            return row.result;
        }
    }
    // For the other algorithms a missing padding or digest is not refused at this point.
    if (algorithm != RSA) return 0;
    if (paddings == 0) return KM_ERROR_UNSUPPORTED_PADDING_MODE;
    // Signing, verifying and OAEP each need a digest named; RSA decryption with another padding
    // passes without one.
    bool needs_digest = purpose == KM_PURPOSE_SIGN || purpose == KM_PURPOSE_VERIFY || padding == KM_PAD_RSA_OAEP;
    return digests == 0 && needs_digest ? KM_ERROR_UNSUPPORTED_DIGEST : 0;
}

}  // namespace

// Entry point for callers without scans of their own; km_operation_init calls check_combination
// directly to avoid a second pass over both sets.
int km_check_operation_combination(uint32_t purpose, uint32_t algorithm, const km_stack* begin_params,
                                   const km_stack* key_params) {
    scanned_params scans;
    scan_params(key_params, begin_params, &scans);
    return check_combination(purpose, algorithm, scans);
}

// Until the creation at the end, a refusal leaves `*taken_params` in place and still the caller's
// to free, though the user check may already have added its flags to it.
int km_operation_init(uint32_t purpose, const km_stack* key_params, km_stack** taken_params, uint64_t* handle) {
    km_stack* begin_params = *taken_params;
    // Scanning logs nothing and changes neither set, so the device checks settle their lookups
    // from the scans too.
    scanned_params scans;
    scan_params(key_params, begin_params, &scans);
    int r = km_check_early_boot(scans.key, kKeyEarlyBootOnly);
    if (r == 0) r = km_check_device_locked(scans.key, kKeyUnlockedRequired, begin_params);
    // Both device checks are logged under this one name.
    if (r != 0) return fail("km_check_device_state", r);
    uint32_t algorithm = 0;
    if ((r = km_validate_operation_algorithm(scans, &algorithm)) != 0) {
        return fail("km_validate_operation_algorithm", r);
    }
    // Runs for public key operations too, so a refused combination cannot be reached by choosing
    // encrypt or verify.
    if ((r = check_combination(purpose, algorithm, scans)) != 0) {
        return fail("km_check_operation_combination", r);
    }
    // Looked up even for public key operations, because the operation record keeps the key object.
    KM_KEY_OBJECT* key_object = km_get_key_object_by_params(key_params, scans.key);
    if (!key_object) return fail("km_get_key_object_by_params", KM_ERROR_UNKNOWN_ERROR);
    if (!is_public_key_operation(algorithm, purpose)) {
        if ((r = km_authorize_begin(algorithm, purpose, scans, key_params)) != 0) {
            return fail("km_authorize_begin", r);
        }
        if ((r = km_validate_operation_tags(algorithm, purpose, scans, key_params)) != 0) {
            return fail("km_validate_operation_tags", r);
        }
        // The flags this adds to the request's set travel with it into the operation, where
        // km_verify_user_update_finish reads them back. It must therefore run before the set is
        // handed over.
        if ((r = km_verify_user_begin(begin_params, key_params, key_object)) != 0) {
            return fail("km_verify_user_begin", r);
        }
        // Wrapping is exempt from the dates, so such a request needs no time entry either.
        if (purpose != KM_PURPOSE_WRAP_KEY && (r = km_validate_datetime_tags(purpose, scans)) != 0) {
            return fail("km_validate_datetime_tags", r);
        }
    }
    // Creation may take the set and empty `*taken_params`, so `begin_params` must not be used from
    // here on.
    r = km_operation_create_taking(key_params, taken_params, algorithm, purpose, key_object, handle);
    return r != 0 ? fail("km_operation_create", r) : 0;
}

// Repeats the user check for one update or finish. The handle and both flags come from the
// operation's stored parameters, not from the request, so a client cannot switch the check off in
// a later call.
int km_verify_user_update_finish(const km_asn1_string* token, const km_stack* op_params) {
    uint64_t handle = 0;
    uint8_t per_operation = 0;
    uint8_t required = 0;
    // Each tag present once adds 1, so three are expected; with one of them missing the sum is 2
    // and the step is refused.
    int found = km_get_tag(op_params, KM_TAG_OPERATION_HANDLE, 0, &handle) +
                km_get_tag(op_params, KM_TAG_FORCE_AUTH_REQUIRED, 0, &per_operation) +
                km_get_tag(op_params, KM_TAG_AUTH_REQUIRED, 0, &required);
    if (found != 3) {
        KM_LOGE("%sFailed to get key param values from operation params");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    // Keys with a timeout were settled at begin.
    if (!per_operation) return 0;
    // The token is matched against the key object of the running operation, so an operation that
    // is no longer in the table cannot be continued.
    KM_OPERATION* operation = km_operation_find(handle);
    if (!operation) {
        KM_LOGE("%sFailed to find operation");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    // The handle goes along with the token so that the match concerns this operation; a result
    // other than 0 is returned to the caller unchanged.
    int x = km_authtoken_matches(token, km_operation_get_key_object(operation), handle, true, required != 0);
    if (x != 0) {
        KM_LOGE("%skm_authtoken_verify failed: %d", x);
        return x;
    }
    return 0;
}
