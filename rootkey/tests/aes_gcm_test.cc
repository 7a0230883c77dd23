// The library's one-shot AES-GCM against the test cases published with the definition of GCM
// (McGrew and Viega), for 128-, 192- and 256-bit keys.

#include "common/rk_errors.h"
#include "crypto/openssl_mini/aes_gcm.h"
#include "rk_test_util.h"

#include <gtest/gtest.h>

namespace {

using rktest::Bytes;
using rktest::hex;

// 128 hex digits, 64 bytes: exactly four AES blocks, so no partial block occurs.
const char kPlain64[] =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
// The first 60 bytes of the text above. 60 is 3 * 16 + 12, so the last block is partial and the
// padding in the tag computation gets exercised.
const char kPlain60[] =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39";
// 20 bytes, one block and 4 more, so the additional data ends in a partial block as well.
const char kAad[] = "feedfacedeadbeeffeedfacedeadbeefabaddad2";

// One published case, with its byte strings written as hex and decoded by the tests. The key's
// digits choose the AES variant: 32 digits are 128 bits, 48 are 192 and 64 are 256.
struct Vector {
    const char* name;
    const char* key;
    const char* iv;
    const char* aad;
    const char* plain;
    const char* cipher;
    const char* tag;
};

// The order matters: the two later tests take kVectors[3], "test case 4", because it has both
// additional data and a partial last block. Put new rows after it. Each IV here is 12 bytes, the
// length GCM uses directly as the start of its counter block; other IV lengths, which are hashed
// first, are not covered by these rows.
const Vector kVectors[] = {
    {"test case 1", "00000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {"test case 2", "00000000000000000000000000000000", "000000000000000000000000", "",
     "00000000000000000000000000000000", "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
    {"test case 3", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "", kPlain64,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"test case 4", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", kAad, kPlain60,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"test case 7", "000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "cd33b28ac773f74ba00ed1f312572435"},
    {"test case 8", "000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
     "00000000000000000000000000000000", "98e7247c07f0fe411c267e4384b0f600", "2ff58d80033927ab8ef4d4587514f0fb"},
    {"test case 13", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"test case 14", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"test case 16", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     kAad, kPlain60,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(AesGcmTest, PublishedTestCasesBothWays) {
    for (const Vector& v : kVectors) {
        Bytes key = hex(v.key), iv = hex(v.iv), aad = hex(v.aad), plain = hex(v.plain);
        Bytes cipher(plain.size()), tag(16);
        // ASSERT rather than EXPECT: if the call fails, the cipher and tag buffers hold nothing
        // worth comparing. The row's name is streamed because the loop would otherwise hide which
        // case failed.
        ASSERT_EQ(aes_gcm_encrypt(plain.data(), plain.size(), key.data(), key.size(), iv.data(), iv.size(), aad.data(),
                                  aad.size(), cipher.data(), tag.data(), tag.size()),
                  RK_OK)
            << v.name;
        EXPECT_EQ(cipher, hex(v.cipher)) << v.name;
        EXPECT_EQ(tag, hex(v.tag)) << v.name;

        // Decrypts what was just computed, not the published bytes, into a fresh buffer, so a
        // leftover of the input cannot pass for a result.
        Bytes back(plain.size());
        ASSERT_EQ(aes_gcm_decrypt(cipher.data(), cipher.size(), key.data(), key.size(), iv.data(), iv.size(), aad.data(),
                                  aad.size(), back.data(), tag.data(), tag.size()),
                  RK_OK)
            << v.name;
        EXPECT_EQ(back, plain) << v.name;
    }
}

// GCM shortens a tag by keeping its leading bytes. Asking for 12 bytes must therefore give the
// first 12 of the published 16, not a tag computed in some other way.
TEST(AesGcmTest, TruncatedTagIsThePrefixOfTheFullOne) {
    const Vector& v = kVectors[3];
    Bytes key = hex(v.key), iv = hex(v.iv), aad = hex(v.aad), plain = hex(v.plain);
    Bytes cipher(plain.size()), tag(12);
    ASSERT_EQ(_aes_gcm(plain.data(), plain.size(), key.data(), key.size(), iv.data(), iv.size(), aad.data(), aad.size(),
                       cipher.data(), tag.data(), tag.size(), RK_GCM_ENCRYPT),
              RK_OK);
    Bytes full = hex(v.tag);
    EXPECT_EQ(tag, Bytes(full.begin(), full.begin() + 12));
}

TEST(AesGcmTest, WrongKeySizeAndForgedTagAreRefused) {
    const Vector& v = kVectors[3];
    Bytes key = hex(v.key), iv = hex(v.iv), aad = hex(v.aad), plain = hex(v.plain);
    Bytes cipher = hex(v.cipher), tag = hex(v.tag);
    // The 0xEE filling makes output that was cleared distinguishable from output that was never
    // touched.
    Bytes out(plain.size(), 0xEE);
    // Has to exist before the refused call, whose log line is looked up in it.
    platform::log::Capture capture;
    // 20 bytes are 160 bits, which is no AES key size; 16, 24 and 32 bytes are.
    Bytes key20(20, 0x01);
    EXPECT_EQ(aes_gcm_encrypt(plain.data(), plain.size(), key20.data(), key20.size(), iv.data(), iv.size(), aad.data(),
                              aad.size(), out.data(), tag.data(), tag.size()),
              RK_ERR_GCM);
    // A bad tag gives RK_ERR_GCM too, so the code alone would not show that the key size was the
    // cause; the message does.
    EXPECT_TRUE(rktest::logged(capture, "_aes_gcm :: AES_set_encrypt_key failed with error : 0xFFFFFFFF"));

    // Each index names the one byte to corrupt in its input, and none leaves that input intact.
    // Every row damages a single input, so a failure points at the part that went unauthenticated.
    struct Forgery {
        const char* what;
        size_t tagIndex;
        size_t cipherIndex;
        size_t aadIndex;
    };
    // Larger than any index into these short buffers, so it cannot be mistaken for a position.
    const size_t none = SIZE_MAX;
    // Index 15 is the tag's last byte, so a comparison that stopped early would be caught.
    const Forgery forgeries[] = {
        {"tag flipped", 15, none, none},
        {"ciphertext flipped", none, 3, none},
        {"aad flipped", none, none, 0},
    };
    for (const Forgery& f : forgeries) {
        // Fresh copies for each row, so the damage of one does not carry over to the next.
        Bytes t = tag, c = cipher, a = aad;
        // XOR with 0x80 flips exactly one bit, which changes the byte whatever its value was.
        if (f.tagIndex != none) t[f.tagIndex] ^= 0x80;
        if (f.cipherIndex != none) c[f.cipherIndex] ^= 0x80;
        if (f.aadIndex != none) a[f.aadIndex] ^= 0x80;
        // Filled again because the previous round is expected to leave zeros, which would make the
        // check below pass by itself.
        out.assign(plain.size(), 0xEE);
        EXPECT_EQ(aes_gcm_decrypt(c.data(), c.size(), key.data(), key.size(), iv.data(), iv.size(), a.data(), a.size(),
                                  out.data(), t.data(), t.size()),
                  RK_ERR_GCM)
            << f.what;
        EXPECT_EQ(out, Bytes(plain.size(), 0x00)) << f.what;  // no unauthenticated plaintext
    }
    // No tag, or more than sixteen bytes of it, is not a tag.
    EXPECT_EQ(aes_gcm_decrypt(cipher.data(), cipher.size(), key.data(), key.size(), iv.data(), iv.size(), aad.data(),
                              aad.size(), out.data(), tag.data(), 0),
              RK_ERR_GCM);
    EXPECT_EQ(aes_gcm_encrypt(plain.data(), plain.size(), key.data(), key.size(), iv.data(), 0, aad.data(), aad.size(),
                              out.data(), tag.data(), 17),
              RK_ERR_GCM);
    // Keeps the error lines provoked here from remaining in the log for tests that follow.
    rktest::reset_log_ring();
}

}  // namespace
