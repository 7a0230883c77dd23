// User authorization: consistency of a key's authentication parameters, auth tokens at begin,
// update and finish (MAC under the gatekeeper's key, secure ids, challenge, timeout,
// authenticator type), and tokens against the device-lock time.
#include <muraven/device.h>
#include <openssl/hmac.h>
#include <platform/log_capture.h>

#include <cstring>

#include "keys/km_key_objects.h"
#include "auth/km_user_auth.h"
#include "operations/km_op_checks.h"
#include "km_errors.h"
#include "params/km_tag_values.h"
#include "params/km_params.h"
#include "tee/km_authtoken_devlock.h"
#include "tests/support/km_operation_fixture.h"

namespace {

using kmtest::Bytes;
using kmtest::kStartMs;
using kmtest::Param;
using kmtest::Params;
using kmtest::TestKey;
using kmtest::TestOperation;

// SetUp installs this as the gatekeeper's key and Token signs with it by default, so a token
// verifies unless a test changes its key.
const Bytes kAuthKey(32, 0x3C);
constexpr uint64_t kUser = 0x1122334455667788;
constexpr uint64_t kAuthenticator = 0x0A0B0C0D0E0F1011;
// Authenticator types are bits of a mask: a key that allows 1 | 2 = 3 takes either kind.
constexpr uint32_t kPassword = 1;
constexpr uint32_t kFingerprint = 2;

// The defaults make a correctly signed fingerprint token of kUser, stamped kStartMs and with
// challenge 0. Tests change single fields to get one defect at a time.
struct Token {
    uint64_t challenge = 0;
    uint64_t user_id = kUser;
    uint64_t authenticator_id = 0;
    uint32_t type = kFingerprint;
    uint64_t timestamp = kStartMs;
    Bytes key = kAuthKey;

    // The 69 bytes: ids in host order, type and timestamp big-endian, HMAC-SHA256 of the rest.
    Bytes bytes() const {
        // The fields and the 32-byte MAC fill 68 of the 69 bytes; the one that nothing writes
        // stays zero.
        Bytes t(KM_AUTH_TOKEN_SIZE, 0);
        memcpy(&t[KM_AUTH_TOKEN_CHALLENGE_OFFSET], &challenge, 8);
        memcpy(&t[KM_AUTH_TOKEN_USER_ID_OFFSET], &user_id, 8);
        memcpy(&t[KM_AUTH_TOKEN_AUTHENTICATOR_ID_OFFSET], &authenticator_id, 8);
        // Highest byte first: the shifts are 24, 16, 8 and 0, so type 2 is stored as 00 00 00 02.
        for (int i = 0; i < 4; i++) t[KM_AUTH_TOKEN_AUTHENTICATOR_TYPE_OFFSET + i] = static_cast<uint8_t>(type >> (24 - 8 * i));
        for (int i = 0; i < 8; i++) t[KM_AUTH_TOKEN_TIMESTAMP_OFFSET + i] = static_cast<uint8_t>(timestamp >> (56 - 8 * i));
        unsigned len = 0;
        // Must come after all the fields, since it covers every byte in front of the MAC.
        HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), t.data(), KM_AUTH_TOKEN_MAC_OFFSET,
             &t[KM_AUTH_TOKEN_MAC_OFFSET], &len);
        return t;
    }
    // Encodes and signs the token as it is at the time of the call; a field changed later needs a
    // new call.
    Params param() const { return {{KM_TAG_AUTH_TOKEN, bytes()}}; }
};

// The least MAC length is 128 bits, so the 256 bits that kSign asks for are allowed. That leaves
// authentication as the only ground for refusing a key made here.
Params hmac_key(const Params& auth) {
    Params p = {{KM_TAG_ALGORITHM, KM_ALGORITHM_HMAC}, {KM_TAG_DIGEST, KM_DIGEST_SHA_2_256}, {KM_TAG_MIN_MAC_LENGTH, 128}};
    p.insert(p.end(), auth.begin(), auth.end());
    return p;
}

// base is a copy, so the shared constants stay as they are. Entries are appended and never replace
// one with the same tag.
Params with(Params base, const Params& extra) {
    base.insert(base.end(), extra.begin(), extra.end());
    return base;
}

const Params kSign = {{KM_TAG_MAC_LENGTH, 256}};
// Fingerprint only, with a timeout in seconds: tokens up to 60000 ms old are accepted.
const Params kTimeoutKey = {{KM_TAG_USER_SECURE_ID, kUser}, {KM_TAG_USER_AUTH_TYPE, kFingerprint}, {KM_TAG_AUTH_TIMEOUT, 60}};
// Having a secure id but no timeout is what makes a key need a token for each operation.
const Params kPerOperationKey = {{KM_TAG_USER_SECURE_ID, kUser}, {KM_TAG_USER_AUTH_TYPE, kPassword | kFingerprint}};

class KmUserAuth : public kmtest::OperationTest {
protected:
    void SetUp() override {
        OperationTest::SetUp();
        // Installed after the base set-up, for each test.
        muraven::device::set_gatekeeper_key(kAuthKey);
    }
};

TEST_F(KmUserAuth, KeyAuthenticationParameters) {
    Params nine_ids;
    for (uint64_t i = 1; i <= 9; i++) nine_ids.push_back({KM_TAG_USER_SECURE_ID, i});
    // The type is added so that the number of secure ids is the only thing wrong with this set.
    nine_ids.push_back({KM_TAG_USER_AUTH_TYPE, 1});
    struct Case {
        const char* what;
        Params key;
        // 0 means no authentication, 1 means it is required, and -40 marks parameters that
        // contradict each other.
        int requires_auth;
        // Judged apart from consistency: 1 whenever there is a secure id and no timeout, even in
        // sets that the other check refuses with -40.
        int per_operation;
    } cases[] = {
        {"nothing", {}, 0, 0},
        {"no auth required", {{KM_TAG_NO_AUTH_REQUIRED, 1}}, 0, 0},
        {"secure id and type", kPerOperationKey, 1, 1},
        {"with a timeout", kTimeoutKey, 1, 0},
        {"no auth required and a secure id", {{KM_TAG_NO_AUTH_REQUIRED, 1}, {KM_TAG_USER_SECURE_ID, 1}}, -40, 1},
        {"all users and a secure id", {{KM_TAG_ALL_USERS, 1}, {KM_TAG_USER_SECURE_ID, 1}}, -40, 1},
        {"all users and a type", {{KM_TAG_ALL_USERS, 1}, {KM_TAG_USER_AUTH_TYPE, 1}}, -40, 0},
        {"secure id without type", {{KM_TAG_USER_SECURE_ID, 1}}, -40, 1},
        {"type without secure id", {{KM_TAG_USER_AUTH_TYPE, 1}}, -40, 0},
        {"nine secure ids", nine_ids, -40, 1},
        {"timeout alone", {{KM_TAG_AUTH_TIMEOUT, 10}}, -40, 0},
        {"an auth token among the key's parameters", with(kPerOperationKey, {{KM_TAG_AUTH_TOKEN, Bytes(69, 1)}}), -40, 1},
    };
    for (const Case& c : cases) {
        km_stack* set = kmtest::make_params(c.key);
        EXPECT_EQ(swd_is_key_requires_authentication(set), c.requires_auth) << c.what;
        EXPECT_EQ(swd_is_force_auth_required(set), c.per_operation) << c.what;
        km_param_set_free(set);
    }
    // A secure id without a type, one of the inconsistent sets above, must not get as far as an
    // operation.
    TestKey inconsistent(Bytes(32, 1), hmac_key({{KM_TAG_USER_SECURE_ID, 1}}));
    TestOperation op;
    EXPECT_EQ(op.begin(inconsistent, KM_PURPOSE_SIGN, kSign), KM_ERROR_INVALID_ARGUMENT) << "refused at begin";
}

TEST_F(KmUserAuth, TokensForAKeyWithATimeoutAtBegin) {
    Token fresh;
    fresh.timestamp = kStartMs - 1000;
    // All are copies of the fresh token, so each differs from an accepted one only in what is
    // changed below.
    Token future = fresh, edge = fresh, stale = fresh, other_key = fresh, by_authenticator = fresh, stranger = fresh,
          password = fresh;
    future.timestamp = kStartMs + 1;
    // The clock stands at kStartMs, so this token is exactly 60000 ms old and still accepted; the
    // next is 60001 ms old and refused.
    edge.timestamp = kStartMs - 60000;
    stale.timestamp = kStartMs - 60001;
    other_key.key = Bytes(32, 0x3D);
    by_authenticator.user_id = 99;
    // The key's secure id may match either id of the token. Here user 99 does not match but the
    // authenticator id does, so the token is accepted.
    by_authenticator.authenticator_id = kUser;
    stranger.user_id = 99;
    password.type = kPassword;
    Bytes short_token = fresh.bytes();
    // Drops the last byte of the MAC. A wrong length gives KM_ERROR_UNKNOWN_ERROR, not the "not
    // authenticated" of the other refusals.
    short_token.pop_back();
    struct Case {
        const char* what;
        Params request;
        int expected;
    } cases[] = {
        {"fresh token", fresh.param(), 0},
        {"no token", {}, KM_ERROR_KEY_USER_NOT_AUTHENTICATED},
        {"all-zero token counts as none", {{KM_TAG_AUTH_TOKEN, Bytes(69, 0)}}, KM_ERROR_KEY_USER_NOT_AUTHENTICATED},
        {"stamped 1 ms in the future", future.param(), KM_ERROR_KEY_USER_NOT_AUTHENTICATED},
        {"exactly the timeout old", edge.param(), 0},
        {"1 ms older than the timeout", stale.param(), KM_ERROR_KEY_USER_NOT_AUTHENTICATED},
        {"MAC under another key", other_key.param(), KM_ERROR_KEY_USER_NOT_AUTHENTICATED},
        {"68 bytes", {{KM_TAG_AUTH_TOKEN, short_token}}, KM_ERROR_UNKNOWN_ERROR},
        {"matched through the authenticator id", by_authenticator.param(), 0},
        {"no matching secure id", stranger.param(), KM_ERROR_KEY_USER_NOT_AUTHENTICATED},
        {"authenticator type outside the key's mask", password.param(), KM_ERROR_KEY_USER_NOT_AUTHENTICATED},
    };
    TestKey key(Bytes(32, 1), hmac_key(kTimeoutKey));
    for (const Case& c : cases) {
        TestOperation op;
        EXPECT_EQ(op.begin(key, KM_PURPOSE_SIGN, with(kSign, c.request)), c.expected) << c.what;
        // After a refused begin there is no operation to carry on with.
        if (c.expected != 0) continue;
        // No token is passed to update or finish: with a timeout key the one given at begin serves
        // for the whole operation.
        EXPECT_EQ(op.update(Bytes{1, 2, 3}).rc, 0) << c.what << ": settled at begin, no token needed later";
        EXPECT_EQ(op.finish().rc, 0) << c.what;
    }
    // Started after the loop, so the messages below come from the two begins that follow and not
    // from the cases above.
    platform::log::Capture capture;
    TestOperation op;
    EXPECT_EQ(op.begin(key, KM_PURPOSE_SIGN, kSign), KM_ERROR_KEY_USER_NOT_AUTHENTICATED);
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "km_verify_user_begin", "auth requried but no token"));
    EXPECT_EQ(op.begin(key, KM_PURPOSE_SIGN, with(kSign, stale.param())), KM_ERROR_KEY_USER_NOT_AUTHENTICATED);
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "verify_authtoken_timeout", "Time is over"));
}

// The object the keymaster keeps for an opened key holds only some of the key's parameters:
// tokens are judged against it as against the whole key.
TEST_F(KmUserAuth, TokensAgainstTheKeyObjectOfAnOpenedKey) {
    Token fresh;
    fresh.timestamp = kStartMs - 1000;
    Token stale = fresh, stranger = fresh, by_authenticator = fresh, password = fresh;
    stale.timestamp = kStartMs - 60001;
    stranger.user_id = 99;
    by_authenticator.user_id = 99;
    by_authenticator.authenticator_id = kUser;
    password.type = kPassword;
    struct Case {
        const char* what;
        const Params& auth;
        bool per_operation;
    } cases[] = {{"timeout key", kTimeoutKey, false}, {"per-operation key", kPerOperationKey, true}};
    for (const Case& c : cases) {
        TestKey key(Bytes(32, 1), hmac_key(c.auth));
        KM_EKEY_BLOB* ekey = KM_EKEY_BLOB_new();
        uint8_t id[16] = {7};
        km_blob auth_tag = {id, sizeof(id)};
        // This call reports success with 1, the next one with 0.
        ASSERT_EQ(km_add_tag(ekey->enc_par, KM_TAG_EKEY_BLOB_AUTH_TAG, &auth_tag, 0), 1);
        ASSERT_EQ(km_key_object_add(ekey, key.blob), 0) << c.what;
        // The kept object is looked up by the same auth tag that the blob carried when it was
        // added.
        KM_KEY_OBJECT* kept = key_objects_get(km_get_km_param_value(ekey->enc_par, KM_TAG_EKEY_BLOB_AUTH_TAG, 0));
        ASSERT_NE(kept, nullptr) << c.what;
        std::vector<int> results;
        // The order matters: results[0] belongs to the fresh token and results[2] to the stranger.
        for (const Token* t : {&fresh, &stale, &stranger, &by_authenticator, &password}) {
            Bytes bytes = t->bytes();
            km_asn1_string* token = km_asn1_string_new(KM_V_OCTET_STRING);
            ASSERT_TRUE(km_asn1_string_set(token, bytes.data(), bytes.size()));
            int whole = km_authtoken_matches(token, key.object, 0, c.per_operation, true);
            // The kept object is compared with the whole key instead of a fixed code, because the
            // right answer may depend on the kind of key: a password is within the mask of the
            // per-operation key but not of the timeout key.
            EXPECT_EQ(km_authtoken_matches(token, kept, 0, c.per_operation, true), whole) << c.what;
            results.push_back(whole);
            km_asn1_string_free(token);
        }
        EXPECT_EQ(results.front(), 0) << c.what;
        EXPECT_EQ(results[2], KM_ERROR_KEY_USER_NOT_AUTHENTICATED) << c.what;
        // Both rounds add their object under the same 16-byte id, so the first must be gone before
        // the second. kept is not used after this.
        km_key_objects_reset_for_testing();
        KM_EKEY_BLOB_free(ekey);
    }
}

TEST_F(KmUserAuth, PerOperationKeysNeedATokenForTheHandleAtEveryStep) {
    TestKey key(Bytes(32, 1), hmac_key(kPerOperationKey));
    TestOperation op;
    platform::log::Capture capture;
    // Begin succeeds without a token and only warns; the proof is asked for at update and finish.
    ASSERT_EQ(op.begin(key, KM_PURPOSE_SIGN, kSign), 0);
    EXPECT_TRUE(kmtest::logged(capture, "WRN", "km_verify_user_begin", "authentication will be performed during update & finish"));
    EXPECT_EQ(op.update(Bytes{1}).rc, KM_ERROR_KEY_USER_NOT_AUTHENTICATED) << "no token";
    // A refused update ends the operation, which is why each part below starts with a new begin.
    EXPECT_FALSE(op.live());

    ASSERT_EQ(op.begin(key, KM_PURPOSE_SIGN, kSign), 0);
    Token token;
    // Flipping one bit makes the challenge differ from the handle whatever the handle is; the rest
    // of the token is valid.
    token.challenge = op.handle ^ 1;
    EXPECT_EQ(op.update(Bytes{1}, nullptr, token.param()).rc, KM_ERROR_KEY_USER_NOT_AUTHENTICATED) << "another handle";
    EXPECT_FALSE(op.live());

    ASSERT_EQ(op.begin(key, KM_PURPOSE_SIGN, kSign), 0);
    // The challenge can be set only after begin, since the handle does not exist before it.
    token.challenge = op.handle;
    EXPECT_EQ(op.update(Bytes{1}, nullptr, token.param()).rc, 0);
    // The proof given to the previous update does not carry over to this one.
    EXPECT_EQ(op.update(Bytes{2}).rc, KM_ERROR_KEY_USER_NOT_AUTHENTICATED) << "every update brings its proof";

    ASSERT_EQ(op.begin(key, KM_PURPOSE_SIGN, kSign), 0);
    // The new begin has its own handle, so the challenge is set again.
    token.challenge = op.handle;
    EXPECT_EQ(op.update(Bytes{1}, nullptr, token.param()).rc, 0);
    // The same token serves for update and finish: it is bound to the handle, not to a single
    // step.
    EXPECT_EQ(op.finish({}, nullptr, token.param()).rc, 0);

    // A token brought to begin is checked there, without a challenge.
    Token wrong_key;
    wrong_key.key = Bytes(32, 0);
    EXPECT_EQ(op.begin(key, KM_PURPOSE_SIGN, with(kSign, wrong_key.param())), KM_ERROR_KEY_USER_NOT_AUTHENTICATED);
}

TEST_F(KmUserAuth, UpdateNeedsTheOperationsAuthorizationFlags) {
    // Only one of the two authorization flags is present, and the call refuses the set before the
    // handle plays a part.
    km_stack* par = kmtest::make_params({{KM_TAG_OPERATION_HANDLE, uint64_t{5}}, {KM_TAG_AUTH_REQUIRED, 1}});
    EXPECT_EQ(km_verify_user_update_finish(nullptr, par), KM_ERROR_INVALID_ARGUMENT);
    // With both flags in the same set the check gets as far as looking for the operation, and the
    // error changes.
    kmtest::add_params(par, {{KM_TAG_FORCE_AUTH_REQUIRED, 1}});
    EXPECT_EQ(km_verify_user_update_finish(nullptr, par), KM_ERROR_UNKNOWN_ERROR) << "handle 5 is not live";
    km_param_set_free(par);
}

TEST_F(KmUserAuth, TokensAgainstTheDeviceLockTime) {
    constexpr uint64_t kLock = kStartMs - 500;
    Token at_lock, before, fingerprint, password, bad_mac;
    // All but one of the tokens are stamped exactly at the lock time, which is still accepted, so
    // their other fields decide the result.
    at_lock.timestamp = fingerprint.timestamp = password.timestamp = bad_mac.timestamp = kLock;
    // One millisecond earlier is already too old.
    before.timestamp = kLock - 1;
    password.type = kPassword;
    bad_mac.key = Bytes(32, 7);
    struct Case {
        const char* what;
        Bytes token;
        uint32_t password_only;
        // A genuine token that is too early or of the wrong type gives KM_ERROR_DEVICE_LOCKED; one
        // with a bad MAC or a wrong length gives KM_ERROR_UNKNOWN_ERROR.
        int expected;
    } cases[] = {
        {"taken at the lock time", at_lock.bytes(), 0, 0},
        {"taken before the lock", before.bytes(), 0, KM_ERROR_DEVICE_LOCKED},
        {"fingerprint where a password is required", fingerprint.bytes(), 1, KM_ERROR_DEVICE_LOCKED},
        {"password where a password is required", password.bytes(), 1, 0},
        {"bad MAC", bad_mac.bytes(), 0, KM_ERROR_UNKNOWN_ERROR},
        {"68 bytes", Bytes(68, 1), 0, KM_ERROR_UNKNOWN_ERROR},
    };
    for (const Case& c : cases) {
        // Takes the raw token bytes and the lock time directly, without a key or an operation.
        EXPECT_EQ(km_verify_authtoken_devlock(c.token.data(), c.token.size(), kLock, c.password_only), c.expected)
            << c.what;
    }
}

}  // namespace
