// The integrity-check client and the platform inputs: item reads from the `Tavo` stand-in, the
// device-lock and early-boot state with their checks, and commands 35 to 37.
#include <gtest/gtest.h>
#include <muraven/device.h>
#include <platform/log_capture.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "params/km_params.h"
#include "log/km_log.h"
#include "km_commands.h"
#include "keys/km_device_state.h"
#include "tee/tavo_client.h"
#include "tests/support/km_test_util.h"

namespace {

using kmtest::Bytes;

// Device time in milliseconds at which the tests lock; token timestamps are chosen around it.
constexpr uint64_t kLockTime = 500000;
const Bytes kGatekeeperKey(32, 0x47);

// Counts from 1, so within the first 255 bytes none is zero and none repeats, and a copy from the
// wrong offset shows.
Bytes counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i + 1);
    return b;
}

// A hardware auth token with its MAC under the gatekeeper's key.
Bytes auth_token(uint64_t timestamp, uint32_t auth_type, const Bytes& key = kGatekeeperKey) {
    // The type sits at bytes 25 to 28 and the timestamp at 29 to 36, both big-endian, so 500000
    // ends in 07 a1 20. The MAC covers those first 37 bytes and fills the remaining 32; whatever
    // is changed must be written before the HMAC call.
    Bytes t(69, 0);
    for (int i = 0; i < 4; i++) t[25 + i] = static_cast<uint8_t>(auth_type >> (24 - 8 * i));
    for (int i = 0; i < 8; i++) t[29 + i] = static_cast<uint8_t>(timestamp >> (56 - 8 * i));
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), t.data(), 37, t.data() + 37, &len);
    return t;
}

class KmIntegrityInputs : public ::testing::Test {
protected:
    void SetUp() override {
        muraven::device::reset();
        muraven::device::set_gatekeeper_key(kGatekeeperKey);
        muraven::device::set_time_ms(kLockTime);
        // The lock and early-boot state outlives a test, so it is reset on both sides; otherwise a
        // locked device would leak into the next test.
        km_device_state_reset_for_testing();
        key_ = km_sk_new_null();
        request_ = km_sk_new_null();
    }
    void TearDown() override {
        km_param_set_free(key_);
        km_param_set_free(request_);
        km_device_state_reset_for_testing();
        km_log_lines_free();
    }
    // Calls the handler of command 35 directly. The clock isn't advanced in these tests, so every
    // lock happens at kLockTime.
    void lock(uint32_t password_only) {
        KM_INDATA* in = kmtest::new_request(35);
        in->int0 = kmtest::integer(password_only);
        EXPECT_EQ(swd_device_locked(in, nullptr), 0);
        KM_INDATA_free(in);
    }
    void with_token(const Bytes& token) {
        km_blob b = {token.data(), token.size()};
        km_add_tag(request_, KM_TAG_AUTH_TOKEN, &b, 0);
    }
    // The parameters of the key being checked and of the request using it. The fixture frees both
    // at the end, so a test that replaces one must free the old set first.
    km_stack* key_;
    km_stack* request_;
};

TEST_F(KmIntegrityInputs, ItemsAreCopiedAtTheirLengthWhateverTheStatus) {
    Bytes rot = counting(64);
    muraven::device::set_tavo_item(TAVO_ID_ROT, rot);
    Bytes out(64, 0xEE);
    ASSERT_EQ(get_ROT_struct(out.data()), 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 60), Bytes(rot.begin(), rot.begin() + 60));
    EXPECT_EQ(Bytes(out.begin() + 60, out.end()), Bytes(4, 0xEE)) << "exactly 60 bytes";

    // The item is six bytes, but only the first four are taken, read little-endian as 1; the
    // trailing nines must not reach the flag.
    muraven::device::set_tavo_item(TAVO_ID_TRUSTBOOT, {1, 0, 0, 0, 9, 9});
    uint32_t flag = 0;
    EXPECT_EQ(get_trustboot_flag(&flag), 0);
    EXPECT_EQ(flag, 1u);

    platform::log::Capture capture;
    muraven::device::set_tavo_item(TAVO_ID_WARRANTY, {7, 0, 0, 0}, 5);
    uint32_t warranty = 0;
    EXPECT_EQ(get_warranty_bit(&warranty), -1000);
    EXPECT_EQ(warranty, 7u) << "a reply with a status still has its item copied";
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "get_warranty_bit", "Tavo_ReadData_TA for WB failed. error:0x5"));
    EXPECT_EQ(get_ROT_struct(nullptr), -32);
    EXPECT_EQ(tavo_data_len(TAVO_ID_UNUSED_32), 32u);
    // An id that isn't known counts as a four-byte item.
    EXPECT_EQ(tavo_data_len(0x12345678), 4u);
}

TEST_F(KmIntegrityInputs, UnreachableOrRefusingTavo) {
    uint8_t hash[32];
    muraven::device::set_tavo_reachable(false);
    EXPECT_EQ(Tavo_ReadData_TA(TAVO_ID_ATN_BLOB_HASH, hash), TAVO_ERR_OPEN_SESSION);
    EXPECT_EQ(get_atn_blob_hash(hash), -1000);
    muraven::device::set_tavo_reachable(true);
    muraven::device::set_tavo_command_fails(true);
    platform::log::Capture capture;
    // Counted beforehand so that the refused command can be seen to open exactly one session,
    // which the log line shows is closed again despite the failure.
    uint32_t sessions = muraven::device::tavo_sessions_opened();
    EXPECT_EQ(Tavo_ReadData_TA(TAVO_ID_ATN_BLOB_HASH, hash), TAVO_ERR_COMMAND);
    EXPECT_EQ(muraven::device::tavo_sessions_opened(), sessions + 1) << "one session per item";
    EXPECT_TRUE(capture.contains("tavoOperations_v42: TEE_CloseTASession "));
}

// Once locked, a key with the tag needs a token no older than the lock, so 500000 passes and
// 499999 doesn't. With password_only set, type 2 is refused and type 3 accepted, since 3 includes
// the password bit. A wrong MAC gives -1000, not the -72 of a missing or stale token.
TEST_F(KmIntegrityInputs, DeviceLockNeedsAFreshTokenOnceLocked) {
    uint8_t yes = 1;
    km_add_tag(key_, KM_TAG_UNLOCKED_DEVICE_REQUIRED, &yes, 0);
    EXPECT_EQ(km_check_device_locked(key_, request_), 0) << "never locked";

    lock(0);
    EXPECT_EQ(km_check_device_locked(key_, request_), -72) << "no token";
    struct Case {
        const char* name;
        uint64_t timestamp;
        uint32_t auth_type;
        uint32_t password_only;
        bool forged;
        int result;
    } cases[] = {
        {"token at the lock time", kLockTime, 2, 0, false, 0},
        {"token before the lock", kLockTime - 1, 1, 0, false, -72},
        {"fingerprint token, password required", kLockTime + 5, 2, 1, false, -72},
        {"password token, password required", kLockTime + 5, 3, 1, false, 0},
        {"forged MAC", kLockTime + 5, 1, 0, true, -1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from an empty request, so the check can't pick up the token of the previous case.
        km_param_set_free(request_);
        request_ = km_sk_new_null();
        lock(c.password_only);
        with_token(auth_token(c.timestamp, c.auth_type, c.forged ? Bytes(32, 1) : kGatekeeperKey));
        EXPECT_EQ(km_check_device_locked(key_, request_), c.result);
    }
    km_param_set_free(key_);
    key_ = km_sk_new_null();
    // The device is still locked and the request still carries the forged token, yet the check
    // passes: without the tag neither matters.
    EXPECT_EQ(km_check_device_locked(key_, request_), 0) << "a key without the tag";
}

TEST_F(KmIntegrityInputs, EarlyBootOnlyKeysAfterEarlyBootEnded) {
    uint8_t yes = 1;
    km_add_tag(key_, KM_TAG_EARLY_BOOT_ONLY, &yes, 0);
    EXPECT_EQ(km_check_early_boot(key_), 0);
    EXPECT_EQ(swd_early_boot_ended(nullptr, nullptr), 0);
    EXPECT_EQ(km_check_early_boot(key_), -73);
    // The empty request set stands for a key without the tag, which early boot ending doesn't
    // affect.
    EXPECT_EQ(km_check_early_boot(request_), 0);
}

TEST_F(KmIntegrityInputs, FixedAnswers) {
    // The null arguments show that these answers don't depend on the request.
    EXPECT_EQ(swd_test_hwvault_cred(nullptr, nullptr), -100);
    EXPECT_EQ(tz_is_caller_not_hal(), 0);
    EXPECT_EQ(swd_generate_fbe_key(nullptr, nullptr), -77);
    EXPECT_EQ(swd_import_fbe_key(nullptr, nullptr), -77);
    EXPECT_EQ(swd_export_fbe_key(nullptr, nullptr), -77);
    AUTH_RESULT* result = swd_get_authenticate_result();
    ASSERT_NE(result, nullptr);
    // Ten content bytes hold two five-byte fields, context tags 0 and 3, each wrapping the
    // enumerated value 2; fields 1 and 2 are absent.
    EXPECT_EQ(kmtest::to_hex(kmtest::encode(&AUTH_RESULT_type, result)), "300aa0030a0102a3030a0102");
    AUTH_RESULT_free(result);
}

}  // namespace
