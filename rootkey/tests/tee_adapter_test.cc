// The TEE adapter against the simulated device: secure objects with their creator check and
// driver groups, digests and AES-CBC (cross-checked with the openssl command line).

#include "common/rk_errors.h"
#include "common/tee/tee_adapter.h"
#include "rk_test_util.h"

#include <muraven/device.h>
#include <muraven/runtime.h>
#include <teeq_ext.h>

#include <gtest/gtest.h>

namespace {

using rktest::Bytes;
using rktest::hex;

// Identities are kept as 16 raw bytes, the form the adapter takes together with a length of 16;
// uuid() converts them where a test has to act as that application.
const uint8_t kSkmUuid[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x53, 0x4b, 0x4d};
const uint8_t kProvUuid[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x50, 0x52, 0x56, 0x54, 0x45, 0x45};
const uint8_t kKeymasterUuid[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x4b, 0x45, 0x59, 0x4d, 0x53, 0x54};
const uint8_t kQuvDriver[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08};
const uint8_t kVorlaneDriver[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x53, 0x54, 0x53, 0x54, 0xab};

TEE_UUID uuid(const uint8_t bytes[16]) { return muraven::uuid_from_bytes(bytes); }

// The simulated device and the log ring are global, so both are reset before and after each test
// to keep objects and lines from leaking into the next. The capture is a member and lives for one
// whole test, so log checks see the lines of every earlier call in that test.
class TeeAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        muraven::device::reset();
        rktest::reset_log_ring();
    }
    void TearDown() override {
        muraven::device::reset();
        rktest::reset_log_ring();
    }

    // Seals `content` as `creator` for `target`.
    static Bytes seal(const uint8_t creator[16], const uint8_t target[16], const Bytes& content) {
        // The identity holds until this function returns, which makes `creator` the application
        // that seals; the caller takes on its own identity afterwards to open the object.
        muraven::AsApp as(uuid(creator));
        Bytes object(content.size() + RK_SECURE_OBJECT_OVERHEAD);
        // The length goes in as the room available and comes back as the bytes written, hence the
        // resize below.
        size_t length = object.size();
        // EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_EQ(createSecureObject(content.data(), content.size(), object.data(), &length, target, 16), RK_OK);
        object.resize(length);
        return object;
    }

    platform::log::Capture capture_;
};

// The overhead is 40 bytes, so 100 bytes of content need 140: 139 is refused and 140 succeeds. The
// buffer really has 140 bytes throughout, so the refusal rests on the stated length alone.
TEST_F(TeeAdapterTest, SealingNeedsFortyBytesOfRoom) {
    muraven::AsApp as(uuid(kSkmUuid));
    Bytes content(100, 0x5A);
    Bytes object(140);
    size_t length = 139;
    EXPECT_EQ(createSecureObject(content.data(), content.size(), object.data(), &length, kProvUuid, 16), RK_ERR_LENGTH);
    // This has to stay ahead of the calls that log, since the capture is not cleared within the
    // test.
    EXPECT_TRUE(rktest::console_lines(capture_).empty());  // refused before the platform, silently
    length = 140;
    ASSERT_EQ(createSecureObject(content.data(), content.size(), object.data(), &length, kProvUuid, 16), RK_OK);
    EXPECT_LE(length, 140u);
    // Room for the overhead plus nothing is exactly 40, so this refusal is due to the empty
    // content and not to a lack of room.
    length = 40;
    EXPECT_EQ(createSecureObject(content.data(), 0, object.data(), &length, kProvUuid, 16), RK_ERR_LENGTH);

    // The successful call may have lowered the length; full room is restored so that only the
    // target can be at fault in the next two calls.
    length = 140;
    EXPECT_EQ(createSecureObject(content.data(), content.size(), object.data(), &length, nullptr, 16),
              RK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(createSecureObject(content.data(), content.size(), object.data(), &length, kProvUuid, 0),
              RK_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(rktest::logged(capture_, "Invalid targetUid."));
    EXPECT_EQ(createSecureObject(nullptr, 1, object.data(), &length, kProvUuid, 16), RK_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(rktest::logged(capture_, "createSecureObject : Invalid argument."));
}

// Both objects hold the same content for the same target and differ only in who sealed them, so
// each success or refusal below turns on the creator passed to the open call.
TEST_F(TeeAdapterTest, ObjectOpensForItsTargetWithItsTrueCreatorOnly) {
    Bytes content = rktest::text_bytes("device root key blob");
    Bytes fromSkm = seal(kSkmUuid, kProvUuid, content);
    Bytes fromKeymaster = seal(kKeymasterUuid, kProvUuid, content);

    muraven::AsApp as(uuid(kProvUuid));
    Bytes plain(content.size());
    size_t length = plain.size();
    ASSERT_EQ(openSecureObject(fromSkm.data(), fromSkm.size(), plain.data(), &length, kSkmUuid, 16), RK_OK);
    EXPECT_EQ(plain, content);
    // The length is both input and output, so the full room is set again before each further open.
    length = plain.size();
    ASSERT_EQ(openSecureObject(fromKeymaster.data(), fromKeymaster.size(), plain.data(), &length, kKeymasterUuid, 16),
              RK_OK);
    EXPECT_EQ(length, content.size());

    // No creator stands in for another: not even the service key manager for the keymaster.
    length = plain.size();
    EXPECT_EQ(openSecureObject(fromSkm.data(), fromSkm.size(), plain.data(), &length, kKeymasterUuid, 16),
              RK_ERR_CREATOR);
    EXPECT_EQ(openSecureObject(fromKeymaster.data(), fromKeymaster.size(), plain.data(), &length, kSkmUuid, 16),
              RK_ERR_CREATOR);
    EXPECT_TRUE(rktest::logged(capture_, "Invalid secure object creator with error 0x1"));
    EXPECT_EQ(openSecureObject(fromSkm.data(), fromSkm.size(), plain.data(), &length, nullptr, 16),
              RK_ERR_INVALID_ARGUMENT);
}

TEST_F(TeeAdapterTest, UnwrapFailureIsFoldedBelowMinus20000) {
    Bytes object = seal(kSkmUuid, kProvUuid, Bytes(64, 1));
    muraven::AsApp as(uuid(kProvUuid));
    Bytes plain(10);  // too small for the content
    size_t length = plain.size();
    // The low 16 bits of the platform code are subtracted from -20000: 0xFFFF0010 keeps 0x10,
    // which is 16, and gives -20016. The log line still carries the whole code.
    EXPECT_EQ(openSecureObject(object.data(), object.size(), plain.data(), &length, kSkmUuid, 16),
              -20000 - static_cast<int>(TEE_ERROR_SHORT_BUFFER & 0xFFFF));
    EXPECT_TRUE(rktest::logged(capture_, "Failed to open secure object with error 0xFFFF0010."));
}

// Opens with the platform call directly instead of openSecureObject, so the group check is seen
// without the adapter's creator check. Sealing is given no group, only the target's UUID, yet the
// object must open in that target's own group and in no other tried here.
TEST_F(TeeAdapterTest, ServiceKeyManagerSealsForDriversInTheirGroups) {
    struct Case {
        const uint8_t* target;
        const char* group;
        const char* otherGroup;
    };
    const Case cases[] = {
        {kQuvDriver, "quv_drv", "vorlane_ta"},
        {kVorlaneDriver, "vorlane_drv", "vorlane_ta"},
        {kProvUuid, "vorlane_ta", "quv_drv"},
    };
    for (const Case& c : cases) {
        Bytes object = seal(kSkmUuid, c.target, Bytes(100, 3));
        Bytes plain(100);
        uint32_t length = 100;
        {
            // Same UUID as the successful open below, with only the group changed. The inner block
            // ends this identity before the right one is taken on.
            muraven::AsApp as(uuid(c.target), c.otherGroup);
            EXPECT_NE(TEEQ_UnwrapSecureObject(object.data(), static_cast<uint32_t>(object.size()), plain.data(), &length),
                      0u)
                << c.group;
        }
        muraven::AsApp as(uuid(c.target), c.group);
        EXPECT_EQ(TEEQ_UnwrapSecureObject(object.data(), static_cast<uint32_t>(object.size()), plain.data(), &length), 0u)
            << c.group;
    }
}

// The digests of "abc" are the well-known test values. The buffer size must equal the digest size
// of the chosen type, so 20 bytes are refused for SHA-256, and empty input is refused although a
// hash of nothing is defined.
TEST_F(TeeAdapterTest, DigestsAndTheirArgumentChecks) {
    const Bytes abc = rktest::text_bytes("abc");
    Bytes sha1(20);
    Bytes sha256(32);
    ASSERT_EQ(getShaDigest(abc.data(), abc.size(), sha1.data(), sha1.size(), RK_DIGEST_SHA1), RK_OK);
    EXPECT_EQ(sha1, hex("a9993e364706816aba3e25717850c26c9cd0d89d"));
    ASSERT_EQ(getShaDigest(abc.data(), abc.size(), sha256.data(), sha256.size(), RK_DIGEST_SHA256), RK_OK);
    EXPECT_EQ(sha256, hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

    EXPECT_EQ(getShaDigest(abc.data(), abc.size(), sha1.data(), 20, RK_DIGEST_SHA256), RK_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(rktest::logged(capture_, "Digest buffer is not matched - 20."));
    // The size 32 would suit SHA-256, which leaves the unknown type 2 as the reason for the
    // refusal.
    EXPECT_EQ(getShaDigest(abc.data(), abc.size(), sha256.data(), 32, 2), RK_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(rktest::logged(capture_, "Not supported algothim : 2."));
    EXPECT_EQ(getShaDigest(abc.data(), 0, sha1.data(), 20, RK_DIGEST_SHA1), RK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(getShaDigest(abc.data(), abc.size(), nullptr, 20, RK_DIGEST_SHA1), RK_ERR_INVALID_ARGUMENT);
}

TEST_F(TeeAdapterTest, RandomBlockReturnsItsLength) {
    uint8_t buffer[48] = {};
    // Success is the number of bytes produced and not RK_OK, so a caller has to compare with the
    // size it asked for.
    EXPECT_EQ(getRandBlock(buffer, sizeof buffer), 48);
    EXPECT_EQ(getRandBlock(buffer, 0), RK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(getRandBlock(nullptr, 4), RK_ERR_INVALID_ARGUMENT);
}

TEST_F(TeeAdapterTest, AesCbcMatchesOpensslAndFoldsPlatformErrors) {
    rktest::ScratchDir dir;
    const Bytes key = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = rktest::text_bytes("log lines of a failed command\nand one more\n");
    dir.write("plain", plain);
    ASSERT_TRUE(rktest::run("openssl enc -aes-256-cbc -K " + rktest::to_hex(key) + " -iv " + rktest::to_hex(iv) +
                            " -in " + dir.path("plain") + " -out " + dir.path("cipher")));
    const Bytes expected = dir.read("cipher");

    // Padding adds 1 to 16 bytes, so 16 extra is always enough: the 43 bytes of text become 48
    // bytes of cipher. The openssl command pads the same way by default, which lets the two
    // outputs be compared byte for byte.
    Bytes cipher(plain.size() + 16);
    size_t length = cipher.size();
    ASSERT_EQ(aes256CbcEncrypt(plain.data(), plain.size(), iv.data(), cipher.data(), &length, key.data(), key.size(),
                               RK_AES_CBC_ENCRYPT),
              RK_OK);
    cipher.resize(length);
    EXPECT_EQ(cipher, expected);

    Bytes back(cipher.size());
    length = back.size();
    ASSERT_EQ(aes256CbcEncrypt(cipher.data(), cipher.size(), iv.data(), back.data(), &length, key.data(), key.size(),
                               RK_AES_CBC_DECRYPT),
              RK_OK);
    back.resize(length);
    EXPECT_EQ(back, plain);

    // Bad padding after decryption is the platform's failure, folded into the code space.
    Bytes tampered = cipher;
    // A changed bit in the last cipher block garbles the whole last block of plaintext, padding
    // included. Key, IV and text are fixed, so the outcome is the same on every run.
    tampered.back() ^= 0x01;
    // The buffer was cut to the 43 bytes of text above; it gets its 48 bytes back so that the
    // failure comes from the padding and not from a short buffer.
    back.assign(cipher.size(), 0);
    length = back.size();
    int result = aes256CbcEncrypt(tampered.data(), tampered.size(), iv.data(), back.data(), &length, key.data(),
                                  key.size(), RK_AES_CBC_DECRYPT);
    // 0xFFFF0005 keeps 5 in its low 16 bits, so the result is -20005.
    EXPECT_EQ(result, -20000 - static_cast<int>(TEE_ERROR_BAD_FORMAT & 0xFFFF));
    EXPECT_TRUE(rktest::logged(capture_, "Failed to do final operation with error 0xFFFF0005."));

    EXPECT_EQ(aes256CbcEncrypt(plain.data(), plain.size(), iv.data(), cipher.data(), &length, key.data(), key.size(), 2),
              RK_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(rktest::logged(capture_, "Unsupported mode - 2."));
    EXPECT_EQ(aes256CbcEncrypt(plain.data(), plain.size(), nullptr, cipher.data(), &length, key.data(), key.size(), 0),
              RK_ERR_INVALID_ARGUMENT);
}

}  // namespace
