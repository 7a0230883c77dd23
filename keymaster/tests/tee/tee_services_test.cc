// TEE key services: per-type device keys, payload sealing on both paths, secure objects with
// their creator check, and the compromise flag.
#include <gtest/gtest.h>
#include <muraven/device.h>
#include <muraven/runtime.h>
#include <platform/log_capture.h>
#include <teeq_ext.h>

#include <cstdlib>

#include "tee/km_aes_gcm.h"
#include "log/km_log.h"
#include "tee/tz_keys.h"
#include "tee/tz_secure_object.h"
#include "tee/tz_spu.h"
#include "tee/tz_wrap.h"
#include "tests/support/km_test_util.h"

namespace {

using kmtest::Bytes;

// Two application identities: the secure-object test seals as kProvisioning and opens as
// kKeymaster.
const TEE_UUID kKeymaster = *muraven::parse_uuid("00000000-0000-0000-0000-4b45594d5354");
const TEE_UUID kProvisioning = *muraven::parse_uuid("00000000-0000-0000-0000-50524f564953");

Bytes uuid_bytes(const TEE_UUID& uuid) {
    Bytes b(16);
    muraven::uuid_to_bytes(uuid, b.data());
    return b;
}

// Every test starts from a reset device and forgotten key-service state, so keys, flags and
// injected failures set by one test do not reach the next.
class KmTeeServices : public ::testing::Test {
protected:
    void SetUp() override {
        muraven::device::reset();
        tz_keys_reset_for_testing();
    }
    void TearDown() override { km_log_lines_free(); }

    // Folds any nonzero return code into an empty vector; tests that care about the exact code
    // call tz_get_key_ex directly.
    static Bytes key_of(uint32_t type, const Bytes& salt = {}) {
        Bytes key(32, 0xEE);
        int r = tz_get_key_ex(key.data(), type, salt.empty() ? nullptr : salt.data(), salt.size());
        return r == 0 ? key : Bytes{};
    }
};

// A sealing request over `data` with the blob's field sizes.
struct Wrap {
    // The salt is written in place, so its size must fit the buffer KM_WRAP_new provides. Only
    // lengths are set for the iv and aad. Sealing and opening both work on this one record and
    // replace its data, so a test must keep its own copy of the plaintext.
    KM_WRAP* w = KM_WRAP_new();
    explicit Wrap(const Bytes& data, size_t salt = 32, size_t iv = 12) {
        km_asn1_string_set(w->data, data.data(), data.size());
        w->salt->length = salt;
        for (size_t i = 0; i < salt; i++) w->salt->data[i] = static_cast<uint8_t>(i);
        w->iv->length = iv;
        w->aad->length = 20;
    }
    ~Wrap() { KM_WRAP_free(w); }
    Bytes data() const { return Bytes(w->data->data, w->data->data + w->data->length); }
};

TEST_F(KmTeeServices, KeyTypesAndTheirSalts) {
    // Types 7 and 9 are refused with -907. Types 3 and 4 need a salt of at least 4 bytes: 3 bytes
    // give -1000 and 4 succeed. The remaining types listed here work without a salt.
    struct Case {
        uint32_t type;
        size_t salt;
        int result;
    } cases[] = {{7, 0, -907}, {9, 0, -907}, {3, 3, -1000}, {3, 0, -1000}, {4, 3, -1000}, {3, 4, 0},
                 {4, 4, 0},   {0, 0, 0},    {0, 40, 0},    {2, 0, 0},     {5, 0, 0},     {6, 0, 0}, {8, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " salt " << c.salt);
        Bytes key(32, 0xEE);
        Bytes salt(c.salt, 0x5A);
        EXPECT_EQ(tz_get_key_ex(key.data(), c.type, c.salt ? salt.data() : nullptr, c.salt), c.result);
    }
    // Each type has its own built-in salt; a type-0 salt counts only its first 34 bytes.
    EXPECT_NE(key_of(2), key_of(5));
    EXPECT_NE(key_of(6), key_of(8));
    Bytes long_salt(40, 1), cut_salt(34, 1);
    EXPECT_EQ(key_of(0, long_salt), key_of(0, cut_salt));
    EXPECT_NE(key_of(3, Bytes(4, 1)), key_of(3, Bytes(5, 1)));
}

TEST_F(KmTeeServices, DerivedKeysHangOnTheDevice) {
    Bytes salt(32, 7);
    Bytes first = key_of(3, salt);
    ASSERT_EQ(first.size(), 32u);
    EXPECT_EQ(key_of(3, salt), first);
    // Type and salt stay as they were, so a different key can only come from the new root key.
    muraven::device::set_root_key(Bytes(32, 0x42));
    EXPECT_NE(key_of(3, salt), first);
}

TEST_F(KmTeeServices, GatekeeperKeyAndItsStatusWord) {
    Bytes gk(32, 0x99);
    muraven::device::set_gatekeeper_key(gk);
    muraven::device::set_gatekeeper_status(1);
    EXPECT_EQ(key_of(1), gk);
    muraven::device::set_gatekeeper_status(2);
    // Must exist before the failing call to catch its log line. The status word 2 set above comes
    // back as the errno in the message.
    platform::log::Capture capture;
    EXPECT_TRUE(key_of(1).empty());
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "tz_get_gatekeeper_key", "CMD_IOCTL_GET_HMAC_KEY failed, errno = 2"));
    muraven::device::set_gatekeeper_status(0);
    // A separate failure from the status word: here the driver node cannot even be opened.
    muraven::device::set_node_failure("/dev/gatekeeper_driver", "open");
    EXPECT_TRUE(key_of(1).empty());
}

TEST_F(KmTeeServices, SealingRoundTripsOnBothPaths) {
    // The sizes sit on both sides of the 4096-byte limit between the two sealing paths, with 4096
    // and 4097 at the edge itself.
    for (size_t len : {size_t{1}, size_t{4096}, size_t{4097}, size_t{20000}}) {
        SCOPED_TRACE(len);
        Bytes plain(len);
        for (size_t i = 0; i < len; i++) plain[i] = static_cast<uint8_t>(i * 7);
        Wrap sealed(plain);
        ASSERT_EQ(_tz_wrap(sealed.w), 0);
        EXPECT_EQ(sealed.w->tag->length, 16u);
        EXPECT_EQ(sealed.w->data->length, len);
        EXPECT_NE(sealed.data(), plain);
        // Opens the record that was just sealed, using the salt, iv, aad and tag it already
        // carries.
        ASSERT_EQ(_tz_unwrap(sealed.w), 0);
        EXPECT_EQ(sealed.data(), plain);
    }
}

TEST_F(KmTeeServices, LargePayloadsUseGcmUnderKeyType3AndSmallOnesTheRekService) {
    // Must repeat the bytes that Wrap writes into its salt, 0 to 31; otherwise the reference key
    // would differ from the one used for sealing.
    Bytes salt(32);
    for (size_t i = 0; i < 32; i++) salt[i] = static_cast<uint8_t>(i);
    Bytes key = key_of(3, salt);
    for (size_t len : {size_t{4096}, size_t{4097}}) {
        SCOPED_TRACE(len);
        Bytes plain(len, 0x3C);
        Wrap sealed(plain);
        ASSERT_EQ(_tz_wrap(sealed.w), 0);
        Bytes expected(len);
        size_t n = 0;
        uint8_t tag[16];
        // Recomputes the ciphertext independently. The iv and aad are read from the record after
        // sealing, so the reference uses the values the record ended up with.
        ASSERT_EQ(aes256_gcm_encrypt(plain.data(), len, sealed.w->aad->data, 20, key.data(), sealed.w->iv->data,
                                     expected.data(), &n, tag),
                  0);
        // At 4097 bytes the two ciphertexts must match, and at 4096 they must differ, which shows
        // that the smaller payload does not take the type-3 GCM path.
        EXPECT_EQ(sealed.data() == expected, len == 4097);
    }
}

TEST_F(KmTeeServices, OversizedFieldsAndTamperedTags) {
    Bytes plain(4096, 1);
    {
        // One size is wrong at a time: a 61-byte salt with the usual iv, then a 13-byte iv with
        // the usual salt. Both are refused with -38 before the tag checks below.
        Wrap salt61(plain, 61);
        EXPECT_EQ(_tz_wrap(salt61.w), -38);
        Wrap iv13(plain, 32, 13);
        EXPECT_EQ(_tz_wrap(iv13.w), -38);
    }
    for (size_t len : {size_t{4096}, size_t{4097}}) {
        SCOPED_TRACE(len);
        Wrap sealed(Bytes(len, 2));
        ASSERT_EQ(_tz_wrap(sealed.w), 0);
        // A single flipped bit in the tag is enough for either path to refuse the payload with
        // -33.
        sealed.w->tag->data[5] ^= 1;
        EXPECT_EQ(_tz_unwrap(sealed.w), -33);
    }
}

// An object is sealed by one application for a named peer, and the peer must name the maker to
// open it. Both identities are simulated with scoped AsApp objects, so the order of the blocks
// decides who is calling.
TEST_F(KmTeeServices, SecureObjectsNameTheirPeerAndCreator) {
    Bytes content(100, 0x61);
    km_blob in = {content.data(), content.size()};
    Bytes keymaster = uuid_bytes(kKeymaster);
    km_blob keymaster_id = {keymaster.data(), keymaster.size()};
    Bytes prov = uuid_bytes(kProvisioning);
    km_blob prov_id = {prov.data(), prov.size()};

    km_bytes object = {nullptr, 0};
    {
        // Lasts only to the end of this block, so the sealing alone runs as the provisioning
        // application.
        muraven::AsApp as(kProvisioning);
        ASSERT_EQ(tz_wrap_object(&in, &object, &keymaster_id), 0);
    }
    EXPECT_EQ(object.len, 100u + TEEQ_SO_OVERHEAD);
    // With 100 bytes of content, this holds TEEQ_SO_OVERHEAD to 512 at most.
    EXPECT_LE(object.len, 612u);
    km_blob sealed = {object.data, object.len};

    muraven::AsApp as(kKeymaster);
    km_bytes out = {nullptr, 0};
    // The caller is the right peer, but it names itself as creator while kProvisioning made the
    // object. The refusal leaves `out` null, so there is nothing to free.
    EXPECT_EQ(tz_unwrap_object(&sealed, &out, &keymaster_id), -908) << "made by another application";
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(tz_unwrap_object(&sealed, &out, nullptr), -38) << "no creator named";
    // A non-null pointer with length zero counts as no creator, and gets the same -38 as a null
    // one.
    km_blob empty_id = {prov.data(), 0};
    EXPECT_EQ(tz_unwrap_object(&sealed, &out, &empty_id), -38);
    ASSERT_EQ(tz_unwrap_object(&sealed, &out, &prov_id), 0);
    EXPECT_EQ(Bytes(out.data, out.data + out.len), content);
    // Both buffers belong to the caller, the opened content as well as the sealed object.
    free(out.data);
    free(object.data);
    EXPECT_EQ(tz_wrap_object(nullptr, &out, nullptr), -38);
}

TEST_F(KmTeeServices, CompromiseFlagIsAskedOnce) {
    EXPECT_EQ(tz_check_oem(), 0);
    muraven::device::set_flag(5, 1);
    EXPECT_EQ(tz_check_oem(), 0) << "the first answer holds for the instance";
    // Drops the remembered answer, so the next call reads the flag that was set above.
    tz_keys_reset_for_testing();
    EXPECT_EQ(tz_check_oem(), -45);
    tz_keys_reset_for_testing();
    // The flag is back to 0, so the -45 below comes from the failed read: a flag that cannot be
    // read counts as set.
    muraven::device::set_flag(5, 0);
    muraven::device::set_flag_failure(TEE_ERROR_GENERIC);
    EXPECT_EQ(tz_check_oem(), -45);
}

// Key generation and loading report -100, while the driver's sign and verify still work. Those two
// return 1 for success and 0 for failure, the reverse of the services above where 0 is success.
TEST_F(KmTeeServices, SecureProcessorIsAbsentButItsDriverSigns) {
    uint64_t ref = 77;
    EXPECT_EQ(tz_spu_generate_key(nullptr, 0, &ref), -100);
    // The reference is cleared even though the call fails, so the old 77 does not survive as a
    // seeming handle.
    EXPECT_EQ(ref, 0u);
    EXPECT_EQ(tz_spu_load_key(nullptr, 0), -100);
    EXPECT_EQ(tz_spu_pkey_sign(nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(tz_spu_pkey_size(), 104);
    // The argument is a curve size in bits: 384 bits are 48 bytes, and two such numbers make 96. A
    // size of 224 yields 0.
    EXPECT_EQ(tz_spu_sig_size(384), 96);
    EXPECT_EQ(tz_spu_sig_size(224), 0);

    const uint32_t handle[2] = {1, 2};
    Bytes data(40, 9), sig(64, 0);
    // Goes in as the buffer's capacity and comes back as the signature's length, which the verify
    // calls then use.
    size_t sig_len = sig.size();
    ASSERT_EQ(tz_spu_sign(handle, data.data(), data.size(), sig.data(), &sig_len), 1);
    EXPECT_EQ(tz_spu_verify(handle, data.data(), data.size(), sig.data(), sig_len), 1);
    // One changed bit in the data must make the same signature fail.
    data[0] ^= 1;
    EXPECT_EQ(tz_spu_verify(handle, data.data(), data.size(), sig.data(), sig_len), 0);
    // With the driver node unable to open, signing reports 0 as well.
    muraven::device::set_node_failure("/dev/crypto_manager", "open");
    EXPECT_EQ(tz_spu_sign(handle, data.data(), data.size(), sig.data(), &sig_len), 0);
}

}  // namespace
