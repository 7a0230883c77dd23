/*
 * Decides from a key's tags whether its use needs an authenticated user, and checks the hardware
 * auth token that proves one. At begin, the tags are scanned once, the two answers are added to
 * the request's parameters as flags, and the request's own token then goes through the token
 * check. That check runs from the token's shape and authenticity to its user, challenge, age and
 * authenticator type, and the first failure ends it. Zero means accepted and negative codes mean
 * errors, while the two key questions also answer 1 for yes.
 */
#include "auth/km_user_auth.h"

#include <cstring>
#include <initializer_list>

#include "km_errors.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "tee/km_authtoken_devlock.h"
#include "tee/tz_clock.h"

namespace {

// Most significant byte first: 01 02 gives 0x0102. More than 8 bytes would push the first ones out
// of the result.
uint64_t read_be(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++) v = v << 8 | p[i];
    return v;
}

uint32_t hi(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint32_t lo(uint64_t v) { return static_cast<uint32_t>(v); }

// All-zero bytes stand for no token, as an empty value does.
bool token_present(const km_asn1_string* token) {
    if (!token || token->length == 0) return false;
    for (size_t i = 0; i < token->length; i++) {
        if (token->data[i] != 0) return true;
    }
    return false;
}

// Turns km_add_tag's 1 for success into this file's 0. The tag is added for a zero value too, so a
// "no" is recorded as well as a "yes".
int add_flag(km_stack* set, uint32_t tag, int value) {
    uint8_t b = value != 0;
    return km_add_tag(set, tag, &b, KM_PARAM_FLAG_TRANSIENT) == 1 ? 0 : KM_ERROR_UNKNOWN_ERROR;
}

// The token's user id, or else its authenticator id, must be one of the key's secure ids;
// ids are compared as the 8 bytes they are stored as.
bool secure_id_matches(const uint8_t* token, const km_stack* key_params) {
    // A negative count from a failed lookup runs no loop pass, so it ends as no match.
    int count = km_get_tag(key_params, KM_TAG_USER_SECURE_ID, 0, nullptr);
    for (size_t offset : {KM_AUTH_TOKEN_USER_ID_OFFSET, KM_AUTH_TOKEN_AUTHENTICATOR_ID_OFFSET}) {
        uint64_t id = 0;
        memcpy(&id, token + offset, sizeof(id));
        for (int i = 0; i < count; i++) {
            uint64_t sid = 0;
            if (km_get_tag(key_params, KM_TAG_USER_SECURE_ID, i, &sid) > i && sid == id) return true;
        }
    }
    return false;
}

int verify_authtoken_timeout(const uint8_t* token, const km_stack* key_params) {
    uint32_t timeout = 0;
    // Without a timeout tag the token's age is not limited here.
    if (km_get_tag(key_params, KM_TAG_AUTH_TIMEOUT, 0, &timeout) < 1) return 0;
    uint64_t stamp = read_be(token + KM_AUTH_TOKEN_TIMESTAMP_OFFSET, 8);
    uint64_t now = tz_get_uptime_ms();
    bool valid = true;
    // Must come before the subtraction below: both values are unsigned, so a later stamp would
    // wrap to a huge age.
    if (now < stamp) {
        KM_LOGE("%sAuthtoken from future?");
        // The timeout is in seconds and the clock in milliseconds: with timeout 30, an age of
        // 30000 passes and 30001 fails. The product is widened first, since from 4294968 seconds
        // on it no longer fits 32 bits.
        valid = false;
    } else if (now - stamp > static_cast<uint64_t>(timeout) * 1000u) {
        KM_LOGE("%scurrent_uptime(0x%08x%08x) token_timestamp(0x%08x%08x) timeout %u", hi(now), lo(now), hi(stamp),
                lo(stamp), timeout);
        KM_LOGE("%sTime is over");
        valid = false;
    }
    if (!valid) {
        KM_LOGE("%sInvalid authorization timeout");
        return KM_ERROR_KEY_USER_NOT_AUTHENTICATED;
    }
    return 0;
}

}  // namespace

namespace {

// The key's tags both user checks read: the begin check passes over the key once for both.
// Each check keeps its name for its lines, whichever way it is reached.
enum { kToken, kTimeout, kNoAuth, kAllUsers, kAuthType, kSecureId, kAuthTagCount };
// Entry i must be the tag that enumerator i names, because scan results are looked up by that
// position.
constexpr uint32_t kAuthTags[kAuthTagCount] = {KM_TAG_AUTH_TOKEN,     KM_TAG_AUTH_TIMEOUT,    KM_TAG_NO_AUTH_REQUIRED,
                                               KM_TAG_ALL_USERS,      KM_TAG_USER_AUTH_TYPE,  KM_TAG_USER_SECURE_ID};

int swd_is_key_requires_authentication(const km_tag_scan& key) {
    int t = km_scanned_tag(&key, kToken, nullptr), o = km_scanned_tag(&key, kTimeout, nullptr),
        no_auth = km_scanned_tag(&key, kNoAuth, nullptr), all_users = km_scanned_tag(&key, kAllUsers, nullptr),
        a = km_scanned_tag(&key, kAuthType, nullptr), s = km_scanned_tag(&key, kSecureId, nullptr);
    if (t < 0 || o < 0 || no_auth < 0 || all_users < 0 || a < 0 || s < 0) {
        KM_LOGE("%skm_get_tag() failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    int n = no_auth + all_users;
    // Refused are a token stored in the key itself, too many secure ids, an exemption beside
    // secure ids or an auth type, and one of those two without the other. For example, one secure
    // id with no auth type and no exemption fails, while a key with none of these tags passes and
    // needs no authentication.
    bool inconsistent = t > 0 || s > KM_MAX_USER_SECURE_IDS || (n > 0 && (s > 0 || a > 0)) ||
                        (n == 0 && (s != 0) != (a != 0)) || (o > 0 && s == 0 && a == 0 && n == 0);
    if (inconsistent) {
        KM_LOGE("%serror: invalid params");
        KM_LOGE("%sauth_token = %d, auth_timeout = %d, no_auth_required = %d, user_auth_type = %d, user_secure_id = %d",
                t, o, n, a, s);
        return KM_ERROR_INVALID_TAG;
    }
    return n == 0 && s > 0 && a > 0 ? 1 : 0;
}

int swd_is_force_auth_required(const km_tag_scan& key) {
    int o = km_scanned_tag(&key, kTimeout, nullptr), s = km_scanned_tag(&key, kSecureId, nullptr);
    if (o < 0 || s < 0) {
        KM_LOGE("%skm_get_tag() failed");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    // Secure ids without a timeout mean that each operation needs its own proof; a timeout tag
    // lets one token serve until it ages out.
    return o == 0 && s > 0 ? 1 : 0;
}

}  // namespace

int swd_is_key_requires_authentication(const km_stack* key_params) {
    km_tag_scan key;
    km_scan_tags(key_params, kAuthTags, kAuthTagCount, &key);
    return swd_is_key_requires_authentication(key);
}

int swd_is_force_auth_required(const km_stack* key_params) {
    km_tag_scan key;
    // Scans the full table although two tags are used, because the check finds them by their
    // positions in it.
    km_scan_tags(key_params, kAuthTags, kAuthTagCount, &key);
    return swd_is_force_auth_required(key);
}

int km_verify_user_begin(km_stack* request_params, const km_stack* key_params, KM_KEY_OBJECT* key_object) {
    km_tag_scan key;
    km_scan_tags(key_params, kAuthTags, kAuthTagCount, &key);
    int required = swd_is_key_requires_authentication(key);
    // Both error codes, -40 and -1000, reach the caller as -38.
    if (required < 0) {
        KM_LOGE("%sKey parameters invalid. Returning %s", km_error_to_str(static_cast<uint32_t>(KM_ERROR_INVALID_ARGUMENT)));
        return KM_ERROR_INVALID_ARGUMENT;
    }
    if (add_flag(request_params, KM_TAG_AUTH_REQUIRED, required) != 0) return KM_ERROR_UNKNOWN_ERROR;
    int per_operation = swd_is_force_auth_required(key);
    if (per_operation < 0) {
        KM_LOGE("%sCan't get operation auth type. Returning %s",
                km_error_to_str(static_cast<uint32_t>(KM_ERROR_INVALID_ARGUMENT)));
        return KM_ERROR_INVALID_ARGUMENT;
    }
    if (add_flag(request_params, KM_TAG_FORCE_AUTH_REQUIRED, per_operation) != 0) return KM_ERROR_UNKNOWN_ERROR;
    const km_asn1_string* token = km_get_km_param_value(request_params, KM_TAG_AUTH_TOKEN, 0);
    bool given = token_present(token);
    // An all-zero token is passed as none. The challenge is 0, so begin does not tie the token to
    // an operation.
    int x = km_authtoken_matches(given ? token : nullptr, key_object, 0, per_operation != 0, required != 0);
    if (x == 0) return 0;
    // A token that was supplied and failed ends begin even for a per-operation key; only a missing
    // one may be put off.
    if (given) {
        KM_LOGE("%skm_authtoken_verify failed: %d", x);
        return x;
    }
    // A per-operation key may prove its user at every update and finish instead.
    if (per_operation) {
        KM_LOGW("%sauthentication will be performed during update & finish");
        return 0;
    }
    // Reached by keys with a timeout, which have to show their token at begin.
    if (required) {
        KM_LOGE("%sauth requried but no token");
        return x;
    }
    return 0;
}

int km_authtoken_matches(const km_asn1_string* token, KM_KEY_OBJECT* key_object, uint64_t challenge,
                         bool per_operation, bool required) {
    // Comes before any look at the token or key object, so a key that needs no user accepts a
    // missing or malformed token.
    if (!per_operation && !required) return 0;
    if (!token) return KM_ERROR_KEY_USER_NOT_AUTHENTICATED;
    // The object keeps only KM_TOKEN_CHECK_KEY_TAGS of the key: nothing else is read from it.
    const km_stack* key_params = key_object ? key_object->par : nullptr;
    // The later steps read at fixed offsets and verify_hw_token gets no length, so the size has to
    // be settled first.
    if (token->length != KM_AUTH_TOKEN_SIZE) {
        KM_LOGE("%sInvalid length %d, expected %u", static_cast<int>(token->length),
                static_cast<unsigned>(KM_AUTH_TOKEN_SIZE));
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (!key_params) {
        KM_LOGE("%sFailed to get key params");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    const uint8_t* t = token->data;
    // The fields compared below mean something only once the token itself has been verified.
    if (verify_hw_token(t) != 0) {
        KM_LOGE("%sAuthentication token verification failed");
        return KM_ERROR_KEY_USER_NOT_AUTHENTICATED;
    }
    if (!secure_id_matches(t, key_params)) {
        KM_LOGE("%sCan't find propriate SUID in key params!");
        return KM_ERROR_KEY_USER_NOT_AUTHENTICATED;
    }
    uint64_t token_challenge = 0;
    // Copied out because offset 1 is not aligned for a 64-bit read.
    memcpy(&token_challenge, t + KM_AUTH_TOKEN_CHALLENGE_OFFSET, sizeof(token_challenge));
    if (challenge != 0 && token_challenge != challenge) {
        KM_LOGE("%soperation handle(0x%08x%08x) does not match challenge(0x%08x%08x)", hi(challenge), lo(challenge),
                hi(token_challenge), lo(token_challenge));
        return KM_ERROR_KEY_USER_NOT_AUTHENTICATED;
    }
    int r = verify_authtoken_timeout(t, key_params);
    if (r != 0) return r;
    uint32_t mask = 0;
    // One shared bit is enough: with mask 3, type 2 passes and type 4 fails. The token holds its
    // type big-endian, hence the conversion before masking.
    if (km_get_tag(key_params, KM_TAG_USER_AUTH_TYPE, 0, &mask) == 1 &&
        (static_cast<uint32_t>(read_be(t + KM_AUTH_TOKEN_AUTHENTICATOR_TYPE_OFFSET, 4)) & mask) == 0) {
        KM_LOGE("%sIncorrect authentification type");
        return KM_ERROR_KEY_USER_NOT_AUTHENTICATED;
    }
    return 0;
}
