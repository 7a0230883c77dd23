// The table of live operations: the limit of 16, handles, release and drop, the validity check
// with trusted confirmation, and the key's in-use count.
#include <muraven/device.h>
#include <openssl/hmac.h>
#include <platform/log_capture.h>

#include <set>
#include <string>

#include "km_errors.h"
#include "params/km_tag_values.h"
#include "operations/km_operation.h"
#include "params/km_params.h"
#include "tests/support/km_operation_fixture.h"

namespace {

using kmtest::Bytes;
using kmtest::Params;
using kmtest::StepResult;
using kmtest::TestKey;
using kmtest::TestOperation;

// SetUp installs this key in the device and confirmation() is called with it to make the good
// token. Both sides must use the same bytes, or the right token would be refused.
const Bytes kAuthKey(32, 0x5A);

// The extra tags are appended to the three that every key here needs. They are not checked against
// them, so a caller should pass only tags that are not already in the list.
Params hmac_key(const Params& extra = {}) {
    Params p = {{KM_TAG_ALGORITHM, KM_ALGORITHM_HMAC}, {KM_TAG_DIGEST, KM_DIGEST_SHA_2_256}, {KM_TAG_MIN_MAC_LENGTH, 128}};
    p.insert(p.end(), extra.begin(), extra.end());
    return p;
}

const Params kSign = {{KM_TAG_MAC_LENGTH, 256}};

class KmOperationTable : public kmtest::OperationTest {
protected:
    // The base SetUp has to be called explicitly because this override replaces it. The gatekeeper
    // key is installed after it.
    void SetUp() override {
        OperationTest::SetUp();
        muraven::device::set_gatekeeper_key(kAuthKey);
    }
};

TEST_F(KmOperationTable, SixteenLiveOperationsThenTooMany) {
    TestKey key(Bytes(32, 1), hmac_key());
    // The array is declared after the key, so its operations are destroyed before the key they
    // were begun with.
    TestOperation ops[KM_MAX_OPERATIONS];
    // A set drops duplicates, so its size reaches 16 only if all handles differ.
    std::set<uint64_t> handles;
    for (TestOperation& op : ops) {
        ASSERT_EQ(op.begin(key, KM_PURPOSE_SIGN, kSign), 0);
        EXPECT_NE(op.handle, 0u);
        handles.insert(op.handle);
    }
    EXPECT_EQ(handles.size(), static_cast<size_t>(KM_MAX_OPERATIONS)) << "handles are unique";
    // Each successful begin raises the key's count by one, so one key used for all operations ends
    // at the limit.
    EXPECT_EQ(key.object->in_use, KM_MAX_OPERATIONS);

    platform::log::Capture capture;
    // The seventeenth operation. Its refusal must leave the table as it was: the count stays at 16
    // and none of the others is dropped to make room.
    TestOperation extra;
    EXPECT_EQ(extra.begin(key, KM_PURPOSE_SIGN, kSign), KM_ERROR_TOO_MANY_OPERATIONS);
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "km_operation_create", "Failed: too many operations"));
    EXPECT_EQ(km_operations_count(), KM_MAX_OPERATIONS);
    for (TestOperation& op : ops) EXPECT_TRUE(op.live()) << "the 16 are untouched";

    // Finishing one operation frees its place and lowers the key's count from 16 to 15. The object
    // whose begin failed above can then be begun again.
    ASSERT_EQ(ops[3].finish(Bytes{1, 2, 3}).rc, 0);
    EXPECT_FALSE(ops[3].live());
    EXPECT_EQ(key.object->in_use, KM_MAX_OPERATIONS - 1);
    EXPECT_EQ(extra.begin(key, KM_PURPOSE_SIGN, kSign), 0) << "room again after a finish";
}

TEST_F(KmOperationTable, FlaggedOperationsMakeRoomForNewOnes) {
    TestKey key(Bytes(32, 1), hmac_key());
    TestOperation ops[KM_MAX_OPERATIONS];
    for (TestOperation& op : ops) ASSERT_EQ(op.begin(key, KM_PURPOSE_SIGN, kSign), 0);
    uint8_t yes = 1;
    // The tag is put straight into the operation's own parameter set, which marks it as failed
    // without a failing call. The handle is still known at this point.
    km_add_tag(km_operation_find(ops[5].handle)->par, KM_TAG_OPERATION_FAILED, &yes, KM_PARAM_FLAG_TRANSIENT);
    EXPECT_EQ(km_operation_check_validity(ops[5].handle, nullptr, nullptr), KM_ERROR_OPERATION_CANCELLED);

    TestOperation extra;
    // Unlike the unflagged operations of the previous test, a flagged one gives up its place. Both
    // counts end at 16 again: one operation fewer and one more.
    EXPECT_EQ(extra.begin(key, KM_PURPOSE_SIGN, kSign), 0);
    EXPECT_FALSE(ops[5].live());
    EXPECT_EQ(km_operations_count(), KM_MAX_OPERATIONS);
    EXPECT_EQ(key.object->in_use, KM_MAX_OPERATIONS);
}

TEST_F(KmOperationTable, HandlesThatAreNotLive) {
    platform::log::Capture capture;
    // The test keeps ownership of the arguments through both calls and frees them once afterwards.
    KM_OPERATION_ARGS* args = KM_OPERATION_ARGS_new();
    // No operation has been begun in this test, so 42 names nothing. Each entry point must report
    // that as an error rather than use a missing operation.
    EXPECT_EQ(km_operation_update(42, args), KM_ERROR_UNKNOWN_ERROR);
    EXPECT_EQ(km_operation_finish(42, args), KM_ERROR_UNKNOWN_ERROR);
    EXPECT_EQ(km_operation_begin(42, nullptr), KM_ERROR_UNKNOWN_ERROR);
    EXPECT_EQ(km_operation_check_validity(42, nullptr, nullptr), KM_ERROR_UNKNOWN_ERROR);
    KM_OPERATION_ARGS_free(args);
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "km_operation_check_validity", "Failed to get operation by handle"));
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "km_operation_update", "Failed to get operation by handle"));

    // Release and drop end an operation once; the second attempt finds nothing.
    TestKey key(Bytes(32, 1), hmac_key());
    TestOperation op;
    ASSERT_EQ(op.begin(key, KM_PURPOSE_SIGN, kSign), 0);
    km_operation_release(op.handle);
    EXPECT_FALSE(op.live());
    // Releasing the same handle again only logs. If it lowered the key's count a second time,
    // in_use would go from 0 to -1.
    km_operation_release(op.handle);
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "km_operation_release", "Cant find operation"));
    EXPECT_EQ(key.object->in_use, 0) << "released once, lowered once";
}

TEST_F(KmOperationTable, FailedUpdateDropsTheOperation) {
    TestKey key(Bytes(32, 1), hmac_key());
    TestOperation op;
    ASSERT_EQ(op.begin(key, KM_PURPOSE_VERIFY, {}), 0);
    ASSERT_EQ(op.update(Bytes{1, 2}).rc, 0);
    // The length is right for SHA-256, so finish gets as far as comparing the bytes and fails
    // there, not at the length check.
    Bytes wrong(32, 0);
    EXPECT_EQ(op.finish({}, &wrong).rc, KM_ERROR_VERIFICATION_FAILED);
    EXPECT_FALSE(op.live());
    // The failed verification has already removed the operation, so this update stops at the
    // handle lookup.
    EXPECT_EQ(op.update(Bytes{3}).rc, KM_ERROR_UNKNOWN_ERROR) << "the handle is gone";
    EXPECT_EQ(key.object->in_use, 0);
}

TEST_F(KmOperationTable, CreationRecordsTheOperationsOwnTags) {
    // The confirmation tag is set on the key, not in the begin parameters. Finding it through the
    // operation below shows that lookups on an operation reach the key's tags too.
    TestKey key(Bytes(32, 1), hmac_key({{KM_TAG_TRUSTED_CONFIRMATION_REQUIRED, 1}}));
    TestOperation op;
    ASSERT_EQ(op.begin(key, KM_PURPOSE_SIGN, kSign), 0);
    KM_OPERATION* operation = km_operation_find(op.handle);
    uint64_t handle = 0;
    // The starting values differ from the expected ones, so a lookup that reported success without
    // writing its output would be noticed.
    uint32_t purpose = 9, algorithm = 0;
    EXPECT_EQ(km_operation_get_tag(operation, KM_TAG_OPERATION_HANDLE, &handle), 1);
    EXPECT_EQ(handle, op.handle);
    EXPECT_EQ(km_operation_get_tag(operation, KM_TAG_PURPOSE, &purpose), 1);
    EXPECT_EQ(purpose, KM_PURPOSE_SIGN);
    EXPECT_EQ(km_operation_get_tag(operation, KM_TAG_ALGORITHM, &algorithm), 1);
    EXPECT_EQ(algorithm, KM_ALGORITHM_HMAC);
    // A null output asks only how many entries there are.
    EXPECT_EQ(km_operation_get_tag(operation, KM_TAG_TRUSTED_CONFIRMATION_REQUIRED, nullptr), 1);
    EXPECT_EQ(km_operation_get_key_object(operation), key.object);

    // No engine handles algorithm 99, so creation fails. The count of 1 at the end is the first
    // operation, still live, which shows that the failed attempt left nothing in the table.
    TestKey rsa(Bytes(32, 1), {{KM_TAG_ALGORITHM, 99}});
    TestOperation none;
    platform::log::Capture capture;
    EXPECT_EQ(none.begin(rsa, KM_PURPOSE_SIGN, {}), KM_ERROR_UNKNOWN_ERROR) << "no engine for the algorithm";
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "km_operation_create", "Failed to get operation struct pointer"));
    EXPECT_EQ(km_operations_count(), 1);
}

// Builds the token a confirmed request must carry: HMAC-SHA256 over the 18 characters
// "confirmation token", without a closing zero, followed directly by the request's input. For "pay
// 5" that makes 23 bytes.
Bytes confirmation(const Bytes& key, const Bytes& message) {
    Bytes data = {'c', 'o', 'n', 'f', 'i', 'r', 'm', 'a', 't', 'i', 'o', 'n', ' ', 't', 'o', 'k', 'e', 'n'};
    data.insert(data.end(), message.begin(), message.end());
    // The buffer must already have the full 32 bytes of a SHA-256 MAC, because HMAC writes into it
    // and does not resize it.
    Bytes mac(32);
    unsigned len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac.data(), &len);
    return mac;
}

TEST_F(KmOperationTable, TrustedConfirmationIsTheMacOfEachRequestsInput) {
    TestKey key(Bytes(32, 1), hmac_key({{KM_TAG_TRUSTED_CONFIRMATION_REQUIRED, 1}}));
    Bytes message = {'p', 'a', 'y', ' ', '5'};
    Bytes good = confirmation(kAuthKey, message);
    // The bytes are right but one is missing, so a comparison limited to the given length would
    // wrongly accept it.
    Bytes short_token(good.begin(), good.begin() + 31);
    Bytes other_key = confirmation(Bytes(32, 0x5B), message);
    struct Case {
        const char* what;
        Params request;
        int expected;
    } cases[] = {
        {"no token", {}, KM_ERROR_NO_USER_CONFIRMATION},
        {"31-byte token", {{KM_TAG_CONFIRMATION_TOKEN, short_token}}, KM_ERROR_NO_USER_CONFIRMATION},
        {"token under another key", {{KM_TAG_CONFIRMATION_TOKEN, other_key}}, KM_ERROR_NO_USER_CONFIRMATION},
        {"right token", {{KM_TAG_CONFIRMATION_TOKEN, good}}, 0},
    };
    for (const Case& c : cases) {
        TestOperation op;
        // begin succeeds without a token even though the key requires confirmation. The check is
        // made on update, where the input covered by the token is known.
        ASSERT_EQ(op.begin(key, KM_PURPOSE_SIGN, kSign), 0);
        EXPECT_EQ(op.update(message, nullptr, c.request).rc, c.expected) << c.what;
        EXPECT_EQ(op.live(), c.expected == 0) << c.what;
        if (c.expected != 0) {
            // A refused confirmation drops the operation, so trying again gives the unknown handle
            // error and not a second confirmation error.
            EXPECT_EQ(op.update(message, nullptr, c.request).rc, KM_ERROR_UNKNOWN_ERROR) << c.what;
        }
    }

    // This comes after the table because it changes the device state that the rows depend on. The
    // token that was accepted a moment ago is now refused, so the check needs the device's key
    // each time and fails closed without it.
    muraven::device::set_gatekeeper_status(2);
    TestOperation op;
    ASSERT_EQ(op.begin(key, KM_PURPOSE_SIGN, kSign), 0);
    EXPECT_EQ(op.update(message, nullptr, {{KM_TAG_CONFIRMATION_TOKEN, good}}).rc, KM_ERROR_NO_USER_CONFIRMATION)
        << "no key, no confirmation";
}

}  // namespace
