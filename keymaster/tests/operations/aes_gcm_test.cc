// One-shot AES-256-GCM: known answers from NIST SP 800-38D's 256-bit GCM test cases, and
// the tag and length edge cases of decryption.
#include <gtest/gtest.h>

#include "tee/km_aes_gcm.h"
#include "log/km_log.h"
#include "tests/support/km_test_util.h"

namespace {

using kmtest::Bytes;
using kmtest::hex;

// Encrypts and decrypts in single calls and compares bytes, lengths and tags with known answers
// held as hex strings. Each vector runs both ways, and decryption is fed from the vector and not
// from the encryption just made, so an error shared by both directions cannot cancel out. Further
// tests flip tag bits, work in place on lengths around one block and leave out the output buffer.
struct GcmVector {
    const char* name;
    const char* key;
    const char* iv;
    const char* aad;
    const char* plaintext;
    const char* ciphertext;
    const char* tag;
};

const char* const kZeroKey = "0000000000000000000000000000000000000000000000000000000000000000";
const char* const kKey = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
const char* const kPlain =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
    "b16aedf5aa0de657ba637b391aafd255";
const char* const kCipher =
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
    "c5f61e6393ba7a0abcc9f662898015ad";

// Test cases 13 to 16 of NIST SP 800-38D's GCM test vectors (256-bit keys, 96-bit IVs).
const GcmVector kVectors[] = {
    {"case 13: empty message", kZeroKey, "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"case 14: one zero block", kZeroKey, "000000000000000000000000", "", "00000000000000000000000000000000",
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"case 15: four blocks", kKey, "cafebabefacedbaddecaf888", "", kPlain, kCipher, "b094dac5d93471bdec1a502270e3cc6c"},
    {"case 16: partial block with AAD", kKey, "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
     "b16aedf5aa0de657ba637b39",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
     "c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

class KmAesGcm : public ::testing::Test {
protected:
    // Drops the lines that the calls logged, so that they do not pile up for later tests.
    void TearDown() override { km_log_lines_free(); }
};

TEST_F(KmAesGcm, KnownAnswersEncryptAndDecrypt) {
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.name);
        Bytes key = hex(v.key), iv = hex(v.iv), aad = hex(v.aad), plain = hex(v.plaintext);
        // The extra byte gives the empty message of case 13 a real output pointer.
        Bytes out(plain.size() + 1, 0xEE);
        // No vector has this length, so the call must have written the right one.
        size_t out_len = 99;
        uint8_t tag[16];
        // Key, IV and tag are passed without lengths, so they must point to 32, 12 and 16 bytes.
        ASSERT_EQ(aes256_gcm_encrypt(plain.data(), plain.size(), aad.data(), aad.size(), key.data(), iv.data(),
                                     out.data(), &out_len, tag),
                  0);
        EXPECT_EQ(out_len, plain.size());
        EXPECT_EQ(kmtest::to_hex(Bytes(out.begin(), out.begin() + static_cast<long>(out_len))), v.ciphertext);
        EXPECT_EQ(kmtest::to_hex(Bytes(tag, tag + 16)), v.tag);

        Bytes cipher = hex(v.ciphertext), expected_tag = hex(v.tag);
        Bytes back(cipher.size() + 1, 0);
        size_t back_len = 99;
        // The tag stands before key and IV here, while encryption takes it last; all are plain
        // byte pointers, so a mix-up would still compile.
        ASSERT_EQ(aes256_gcm_decrypt(cipher.data(), cipher.size(), aad.data(), aad.size(), expected_tag.data(),
                                     key.data(), iv.data(), back.data(), &back_len),
                  0);
        EXPECT_EQ(back_len, plain.size());
        EXPECT_EQ(Bytes(back.begin(), back.begin() + static_cast<long>(back_len)), plain);
    }
}

TEST_F(KmAesGcm, AnyChangedTagBitFailsWithVerificationFailedAndNoPlaintext) {
    const auto& v = kVectors[3];
    Bytes key = hex(v.key), iv = hex(v.iv), aad = hex(v.aad), cipher = hex(v.ciphertext);
    // Bits 0 and 7 are the ends of the first byte, 64 is the lowest bit of byte 8 and 127 the
    // highest of byte 15, so a comparison that covers only part of the tag is caught.
    for (int bit : {0, 7, 64, 127}) {
        Bytes tag = hex(v.tag);
        tag[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        // The fill and the length of 7 are markers that must survive the failed call.
        Bytes out(cipher.size(), 0x5A);
        size_t out_len = 7;
        EXPECT_EQ(aes256_gcm_decrypt(cipher.data(), cipher.size(), aad.data(), aad.size(), tag.data(), key.data(),
                                     iv.data(), out.data(), &out_len),
                  -30);
        EXPECT_EQ(out, Bytes(cipher.size(), 0x5A)) << "no plaintext is released";
        EXPECT_EQ(out_len, 7u);
    }
}

TEST_F(KmAesGcm, ShortCiphertextInPlaceAndMissingOutput) {
    Bytes key(32, 0x11), iv(12, 0x22);
    // One byte, one short of a block, exactly a block and one over.
    for (size_t len : {size_t{1}, size_t{15}, size_t{16}, size_t{17}}) {
        SCOPED_TRACE(len);
        Bytes data(len, 0x33);
        uint8_t tag[16];
        size_t n = 0;
        // Input and output are the same buffer, so input must be read before it is overwritten.
        // Absent AAD is a null pointer with length 0.
        ASSERT_EQ(aes256_gcm_encrypt(data.data(), len, nullptr, 0, key.data(), iv.data(), data.data(), &n, tag), 0);
        ASSERT_EQ(aes256_gcm_decrypt(data.data(), len, nullptr, 0, tag, key.data(), iv.data(), data.data(), &n), 0);
        EXPECT_EQ(data, Bytes(len, 0x33));
    }
    uint8_t tag[16] = {};
    size_t n = 0;
    // A missing output buffer has its own code, -32, and not the -30 of a failed tag.
    EXPECT_EQ(aes256_gcm_decrypt(key.data(), 4, nullptr, 0, tag, key.data(), iv.data(), nullptr, &n), -32);
}

}  // namespace
