// securechannel: known answers for the application's own HMAC-SHA256, PBKDF2, AES and GHASH
// and for the digest and MAC wrappers, from the public standards, with cross-checks against the
// crypto library and vectors made with Python (hashlib, cryptography's AESGCM).
#include <gtest/gtest.h>
#include <openssl/aes.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <platform/log_capture.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/crypto/aes_block.h"
#include "core/crypto/cipher.h"
#include "core/crypto/digest.h"
#include "core/crypto/ghash.h"
#include "core/crypto/hmac_sha256.h"
#include "core/crypto/kdf.h"
#include "tests/tvk_test_util.h"

namespace {

using tvktest::bytes;
using tvktest::hex;
using Bytes = std::vector<uint8_t>;

Bytes repeat(uint8_t b, size_t n) {
    return Bytes(n, b);
}

// RFC 4231, test cases 1 to 7 (case 5 truncated to 128 bits).
struct Rfc4231 {
    // Used only to name the row when a comparison fails.
    const char* name;
    Bytes key;
    Bytes data;
    const char* sha256;
    // Null where the wrapper test does not use the row; such an entry must not be passed to hex().
    const char* sha512;
    size_t compare;  // bytes compared (case 5: 16)
};

// The wrapper test picks the first five rows by position, so new cases belong at the end. The
// 131-byte keys of the last two exceed the 64-byte block of SHA-256 and take the path that hashes
// the key first.
std::vector<Rfc4231> rfc4231() {
    return {
        {"case1", repeat(0x0b, 20), bytes("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9"
         "d914eeb61f1702e696c203a126854",
         32},
        {"case2", bytes("Jefe"), bytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcae"
         "ab1a34d4a6b4b636e070a38bce737",
         32},
        {"case3", repeat(0xaa, 20), repeat(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
         "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b94"
         "6a337bee8942674278859e13292fb",
         32},
        {"case4", hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeat(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
         "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f"
         "19741120c4f2de2adebeb10a298dd",
         32},
        {"case5", repeat(0x0c, 20), bytes("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b",
         "415fad6271580a531d4179bc891d87a6", 16},
        {"case6", repeat(0xaa, 131), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54", nullptr, 32},
        {"case7", repeat(0xaa, 131),
         bytes("This is a test using a larger than block-size key and a larger than block-size data. The key "
               "needs "
               "to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2", nullptr, 32},
    };
}

// Runs one complete init, update, final cycle and returns the MAC. It uses EXPECT because ASSERT
// can't be used in a function that returns a value, so after a failed step it carries on and the
// caller's comparison fails as well.
Bytes own_hmac(const Bytes& key, const Bytes& data) {
    hmac_sha256_state state;
    Bytes out(32);
    // These functions report success as 0, whereas the crypt_ wrappers tested further down return
    // 1.
    EXPECT_EQ(hmac_sha256_init(&state, key.data(), static_cast<uint32_t>(key.size())), 0);
    // Fed in two pieces, so that update is exercised more than once.
    const size_t half = data.size() / 2;
    EXPECT_EQ(hmac_sha256_update(&state, data.data(), static_cast<uint32_t>(half)), 0);
    EXPECT_EQ(hmac_sha256_update(&state, data.data() + half, static_cast<uint32_t>(data.size() - half)), 0);
    EXPECT_EQ(hmac_sha256_final(&state, out.data()), 0);
    // Finishing clears the key.
    EXPECT_EQ(state.key_len, 0u);
    EXPECT_EQ(Bytes(state.key, state.key + 64), Bytes(64, 0));
    return out;
}

TEST(ScCryptoKatHmac, OwnHmacSha256AllSevenRfc4231Cases) {
    for (const auto& c : rfc4231()) {
        Bytes mac = own_hmac(c.key, c.data);
        // The MAC is cut to c.compare bytes because case 5 publishes only 16 of its 32; comparing
        // the full length would fail on the size alone.
        EXPECT_EQ(Bytes(mac.begin(), mac.begin() + c.compare), hex(c.sha256)) << c.name;
    }
}

TEST(ScCryptoKatHmac, BlockSizedKeyIsUsedAsIsLongerKeyIsHashed) {
    Bytes data = bytes("message");
    // 64 bytes is the SHA-256 block size, the longest key that HMAC uses without hashing it; 65 is
    // the first length beyond it.
    Bytes key64(64, 0x5A);
    Bytes key65(65, 0x5A);
    unsigned int n = 0;
    Bytes ref(32);
    // The library's HMAC serves as the reference, since RFC 4231 has no case right at this
    // boundary.
    HMAC(EVP_sha256(), key64.data(), 64, data.data(), data.size(), ref.data(), &n);
    EXPECT_EQ(own_hmac(key64, data), ref);
    hmac_sha256_state state;
    ASSERT_EQ(hmac_sha256_init(&state, key65.data(), 65), 0);
    // 32 is the length of a SHA-256 digest, which shows that the key was replaced by its hash and
    // not cut to 64 bytes.
    EXPECT_EQ(state.key_len, 32u);
    HMAC(EVP_sha256(), key65.data(), 65, data.data(), data.size(), ref.data(), &n);
    EXPECT_EQ(own_hmac(key65, data), ref);
}

TEST(ScCryptoKatHmac, WrappersRfc4231CasesOneToFiveWithZeroExtendedKeys) {
    auto rows = rfc4231();
    // Stops before cases 6 and 7: the resize below would cut their 131-byte keys to 32 bytes, and
    // they carry no SHA-512 value.
    for (size_t i = 0; i < 5; ++i) {
        const auto& c = rows[i];
        Bytes key = c.key;
        // HMAC pads a short key with zeros up to the hash block, 64 bytes for SHA-256 and 128 for
        // SHA-512. A 20-byte key followed by 12 zeros therefore gives the same padded block as the
        // key alone.
        key.resize(32, 0);  // zero-extension to the wrappers' 32-byte key gives the same MAC
        Bytes a(32), b(32), c512(64);
        const auto len = static_cast<uint32_t>(c.data.size());
        ASSERT_EQ(crypt_hmac_sha256(key.data(), c.data.data(), len, a.data()), 1);
        ASSERT_EQ(crypt_hmac_sha256_b(key.data(), c.data.data(), len, b.data()), 1);
        ASSERT_EQ(crypt_hmac_sha512(key.data(), c.data.data(), len, c512.data()), 1);
        EXPECT_EQ(Bytes(a.begin(), a.begin() + c.compare), hex(c.sha256)) << c.name;
        EXPECT_EQ(Bytes(b.begin(), b.begin() + c.compare), hex(c.sha256)) << c.name;
        // Case 5 is truncated to 16 bytes for SHA-512 too; the other four compare the full 64.
        const size_t n512 = c.compare == 16 ? 16 : 64;
        EXPECT_EQ(Bytes(c512.begin(), c512.begin() + n512), hex(c.sha512)) << c.name;
    }
}

TEST(ScCryptoKatHmac, HmacSha512LengthLimit) {
    platform::log::Capture quiet;
    // data has 8193 bytes so that both calls point at enough memory; the limit is inclusive, with
    // 8192 accepted and one more refused.
    Bytes key(32, 7), data(8193, 1), out(64);
    EXPECT_EQ(crypt_hmac_sha512(key.data(), data.data(), 8192, out.data()), 1);
    EXPECT_EQ(crypt_hmac_sha512(key.data(), data.data(), 8193, out.data()), 0);
}

TEST(ScCryptoKatHmac, OwnHmacRefusesMissingArguments) {
    platform::log::Capture quiet;
    hmac_sha256_state state;
    uint8_t key[4] = {1, 2, 3, 4};
    EXPECT_EQ(hmac_sha256_init(&state, nullptr, 4), -1);
    EXPECT_EQ(hmac_sha256_init(&state, key, 0), -1);
    // A valid init comes first, so the two refusals after it are due to the null pointers and not
    // to a state that was never set up.
    ASSERT_EQ(hmac_sha256_init(&state, key, 4), 0);
    EXPECT_EQ(hmac_sha256_update(&state, nullptr, 3), -1);
    EXPECT_EQ(hmac_sha256_final(&state, nullptr), -1);
}

// PBKDF2-HMAC-SHA256: RFC 7914 section 11, then rows made with Python's hashlib.pbkdf2_hmac
// (a 32-byte password and a salt shaped like the link-key salt).
struct Pbkdf2Row {
    Bytes password;
    Bytes salt;
    uint32_t iterations;
    // Its length also sets how many bytes are derived, so a row needs no separate output size.
    const char* expected;
};

TEST(ScCryptoKatPbkdf2, Rfc7914AndHashlib) {
    const Bytes pw = hex("a36b6dc1b91a105db2765f0b9baa2b97585344b5549fba4e79fdf6c3956639ee");
    const Bytes salt = hex("9c15877d246f863f02615fb889e8afddf5fe9d81");
    // Row order matters, because the wrapper check at the end reads the third row by index. In the
    // pairs with the same input the longer value only appends a byte: PBKDF2 computes each 32-byte
    // block independently, so the 33rd byte is the first byte of block two.
    const std::vector<Pbkdf2Row> rows = {
        {bytes("passwd"), bytes("salt"), 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c7"
         "1b845b1e3"
         "0bd509112041d3a19783"},
        {bytes("Password"), bytes("NaCl"), 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a2"
         "72bdebba1"
         "d078478f62b397f33c8d"},
        {pw, salt, 1000, "b9652959735924180c757816ff2208d7040c70b16aaeccfb19cf755aeb16434f"},
        // 33 bytes: two blocks, 32 bytes and then 1.
        {pw, salt, 1000, "b9652959735924180c757816ff2208d7040c70b16aaeccfb19cf755aeb16434fdd"},
        // One iteration: U of each block.
        {pw, salt, 1, "201dc9540c5a6ebbd77333e83296b0ee6a301fba5a1005e39726405a41fedb25"},
        {pw, salt, 1, "201dc9540c5a6ebbd77333e83296b0ee6a301fba5a1005e39726405a41fedb2543"},
    };
    for (const auto& r : rows) {
        Bytes expected = hex(r.expected);
        // Sized from the expected value and filled with 0xEE, so bytes that the derivation leaves
        // unwritten show up in the comparison.
        Bytes out(expected.size(), 0xEE);
        ASSERT_EQ(pbkdf2_hmac_sha256(r.password.data(), static_cast<uint32_t>(r.password.size()),
                                     r.salt.data(), static_cast<uint32_t>(r.salt.size()), out.data(),
                                     static_cast<uint32_t>(out.size()), r.iterations),
                  0);
        EXPECT_EQ(out, expected) << r.iterations << " " << expected.size();
    }
    // The first-generation wrapper: 32-byte password, 1000 iterations, 32 bytes.
    Bytes out(32);
    // The wrapper takes no password length or iteration count, and it reports success as 1 where
    // the function beneath returns 0.
    ASSERT_EQ(kdf_v1_pbkdf2(pw.data(), salt.data(), static_cast<uint32_t>(salt.size()), out.data()), 1);
    EXPECT_EQ(out, hex(rows[2].expected));
}

TEST(ScCryptoKatPbkdf2, RefusalsGiveMinusOne) {
    platform::log::Capture quiet;
    // pw is passed as the salt as well, since the calls are refused before the content matters.
    uint8_t pw[4] = {1, 2, 3, 4}, out[32];
    EXPECT_EQ(pbkdf2_hmac_sha256(nullptr, 4, pw, 4, out, 32, 1), -1);
    EXPECT_EQ(pbkdf2_hmac_sha256(pw, 4, nullptr, 4, out, 32, 1), -1);
    EXPECT_EQ(pbkdf2_hmac_sha256(pw, 4, pw, 4, nullptr, 32, 1), -1);
    // An empty salt is refused just like a null one, although the pointer is valid.
    EXPECT_EQ(pbkdf2_hmac_sha256(pw, 4, pw, 0, out, 32, 1), -1);
    // The wrapper reports the refusal as 0, not -1, in line with its 1 for success.
    EXPECT_EQ(kdf_v1_pbkdf2(nullptr, pw, 4, out), 0);
}

// FIPS-197 Appendix C, then random keys and blocks against the crypto library.
TEST(ScCryptoKatAes, Fips197AppendixCAndLibrary) {
    struct Row {
        uint32_t bits;
        const char* expected;
        uint32_t rounds;
    };
    const Row rows[] = {{128, "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
                        {192, "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
                        {256, "8ea2b7ca516745bfeafc49904b496089", 14}};
    const Bytes plain = hex("00112233445566778899aabbccddeeff");
    for (const auto& r : rows) {
        // The key has 16, 24 or 32 bytes and counts up from 00, as in the FIPS-197 examples, so
        // each shorter key is a prefix of the longer ones.
        Bytes key(r.bits / 8);
        for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
        aes_key_schedule ks;
        ASSERT_EQ(aes_key_expand(key.data(), r.bits, &ks), 0);
        // The round count follows from the key size, 6 plus the number of 32-bit key words: 4
        // words give 10 rounds, 6 give 12 and 8 give 14.
        EXPECT_EQ(ks.rounds, r.rounds);
        Bytes block = plain;
        aes_encrypt_block(block.data(), block.data(), &ks);  // in place
        EXPECT_EQ(block, hex(r.expected)) << r.bits;
    }
    for (int i = 0; i < 50; ++i) {
        // Cycles through the key sizes: i = 0 gives 128, 1 gives 192, 2 gives 256, and 3 starts
        // again at 128.
        const uint32_t bits = 128 + 64 * (i % 3);
        // key is sized for 256 bits; the smaller sizes read only its first 16 or 24 bytes, in both
        // implementations alike.
        uint8_t key[32], in[16], ours[16], theirs[16];
        RAND_bytes(key, sizeof key);
        RAND_bytes(in, sizeof in);
        aes_key_schedule ks;
        ASSERT_EQ(aes_key_expand(key, bits, &ks), 0);
        aes_encrypt_block(in, ours, &ks);
        AES_KEY ref;
        AES_set_encrypt_key(key, static_cast<int>(bits), &ref);
        AES_encrypt(in, theirs, &ref);
        EXPECT_EQ(std::memcmp(ours, theirs, 16), 0) << bits;
    }
    aes_key_schedule ks;
    uint8_t key[32] = {};
    // An unsupported key size has its own code, -2, distinct from the -1 for a missing pointer.
    EXPECT_EQ(aes_key_expand(key, 100, &ks), -2);
    EXPECT_EQ(aes_key_expand(nullptr, 128, &ks), -1);
    EXPECT_EQ(aes_key_expand(key, 128, nullptr), -1);
}

// GF(2^128) multiplication bit by bit (NIST SP 800-38D, Algorithm 1): the reference for the
// 4-bit table method.
void gf_mult_reference(const uint8_t x[16], const uint8_t y[16], uint8_t out[16]) {
    // z collects the product while v runs through y multiplied by rising powers of x, one step per
    // bit. out is written only at the end, so it may be the same buffer as an operand.
    uint8_t z[16] = {};
    uint8_t v[16];
    std::memcpy(v, y, 16);
    for (int i = 0; i < 128; ++i) {
        // GCM numbers bits from the left: bit 0 is 0x80 of byte 0, and bit 9 is 0x40 of byte 1.
        if (x[i / 8] & (0x80 >> (i % 8))) {
            for (int k = 0; k < 16; ++k) z[k] ^= v[k];
        }
        // Read before the shift, which drops this bit. It stands for the highest power and decides
        // whether the result needs reducing.
        const bool lsb = v[15] & 1;
        // Runs from the last byte down, so that v[k - 1] still has its old value when its low bit
        // moves into the top of v[k]. Going upwards would feed in bytes that were already shifted.
        for (int k = 15; k > 0; --k) v[k] = static_cast<uint8_t>(v[k] >> 1 | v[k - 1] << 7);
        v[0] >>= 1;
        // 0xE1 followed by 15 zero bytes is GCM's reduction polynomial, 1 + x + x^2 + x^7, in this
        // reversed bit order, so the first byte alone changes.
        if (lsb) v[0] ^= 0xE1;
    }
    std::memcpy(out, z, 16);
}

uint64_t be64(const uint8_t* p) {
    uint64_t v = 0;
    // The first byte ends up on top: bytes 01 02 followed by six zeros give 0x0102000000000000.
    // The shift binds tighter than the or, so no brackets are needed.
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}

TEST(ScCryptoKatGhash, TableMultiplicationMatchesBitwiseReference) {
    for (int i = 0; i < 200; ++i) {
        uint8_t h[16], x[16], expected[16];
        RAND_bytes(h, sizeof h);
        RAND_bytes(x, sizeof x);
        // Round 0 forces a zero operand, whose product must be zero, and round 1 sets every bit of
        // h; random values would practically never hit either.
        if (i == 0) std::memset(x, 0, sizeof x);
        if (i == 1) std::memset(h, 0xFF, sizeof h);
        // The reference has to come first, because ghash_mult_h overwrites x with the product.
        gf_mult_reference(x, h, expected);
        ghash_table table;
        // The table takes h as two 64-bit halves, the first eight bytes as the high one; swapping
        // them would build the table for another element.
        ghash_table_init(&table, be64(h), be64(h + 8));
        ghash_mult_h(x, &table);
        ASSERT_EQ(std::memcmp(x, expected, 16), 0) << i;
    }
}

// AES-GCM with 16-byte IVs made with Python's cryptography AESGCM (key bits, key, IV,
// plaintext, AAD, ciphertext || tag).
struct GcmRow {
    // Also selects how many key bytes are used, so it has to agree with the length of the hex key
    // in the same row.
    uint32_t bits;
    const char* key;
    const char* iv;
    const char* plain;
    const char* aad;
    const char* sealed;
};
// The rows differ in shape: a 37-byte plaintext without AAD, exactly one block, a single byte, and
// an empty plaintext whose sealed form is the tag alone. In each of them sealed is 16 bytes longer
// than plain.
const GcmRow kPythonGcm[] = {
    {256, "0625791a401dbf20e475161ec5644bad2e5b74e86b7d49a3432d6e43b0b029b2",
     "5f143d85ba913f4dbdfd0725dbd86de6",
     "ef3dcb5dd71107ebbffc86d4e2bc91e958dee795fe09386025af71eda8102999950b8a71cc", "",
     "10172a87d8e1520bb8085c0ba728b8a734e298731668800fe18beaed906dbad09c9e96da74040711390cc6690374e9f6a1f0156"
     "2ad"},
    {128, "01256023e784dfc0da96adbebb433208", "57b040a5bb06c51576b28baafd354842",
     "226b2f05874cb53d600a18868df0e813", "89b1719d6249b2a401c56842fc68e5a07870512f",
     "edf835ca7bc6ba204218e690e4246f066a1c236a3c2dfde4483550dd38d411f5"},
    {256, "376791b51b95b5529f47ed2b05aa93c7e93e369f4f11f52df2971e5d0c6c750e",
     "f1816679a13af0a03339945a451b27dd", "fd",
     "8e95e64257dbc61aabe70b0eeba2816253405fea47a2c3f86f1f6a6e71f0afc395723c2e94f4f7bd5c87db22d6ff75a0f943404"
     "63af568b7"
     "1def13cf59dc7ce7",
     "a82ed7d5e415d56dd8fcfbd92f6061b0b2"},
    {128, "984ee0449028874c0009013f815543c4", "ffb5d31f247e0abdd34af808bdac11cb", "",
     "e68baf6ae3e5a7aeaffee53c6a", "9f0ecbd384406e717913a531facb3b63"},
};

// AES-CTR from a counter block with the crypto library.
Bytes ctr(const Bytes& key, const uint8_t counter[16], const Bytes& in) {
    // CTR only XORs a key stream, so this one helper can turn ciphertext back into plaintext, and
    // no final call is needed because the update outputs each byte at once.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // A 32-byte key selects AES-256 and any other length falls to AES-128, so callers must pass 16
    // or 32 bytes.
    EVP_DecryptInit_ex(ctx, key.size() == 32 ? EVP_aes_256_ctr() : EVP_aes_128_ctr(), nullptr, key.data(),
                       counter);
    Bytes out(in.size());
    int n = 0;
    // Skipped for empty input, where data() may be null; the result is then empty too.
    if (!in.empty()) EVP_DecryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

TEST(ScCryptoKatGcm, PythonVectorsAndPrecounter) {
    for (const auto& r : kPythonGcm) {
        const Bytes key = hex(r.key), iv = hex(r.iv), plain = hex(r.plain), aad = hex(r.aad),
                    sealed = hex(r.sealed);
        Bytes out(plain.size() + 16);
        uint32_t len = static_cast<uint32_t>(plain.size());
        ASSERT_EQ(
            crypt_aes_gcm_encrypt(out.data(), plain.data(), &len, iv.data(), key.data(), r.bits,
                                  aad.empty() ? nullptr : aad.data(), static_cast<uint32_t>(aad.size())),
            1);
        EXPECT_EQ(len, sealed.size());
        EXPECT_EQ(out, sealed);
        // One spare byte keeps data() valid for the row with an empty plaintext. That is why only
        // the first len bytes are compared below.
        Bytes back(plain.size() + 1, 0xEE);
        // len counts ciphertext plus tag on the way in and plaintext alone on the way out, for
        // example 17 and then 1 for the single-byte row.
        len = static_cast<uint32_t>(sealed.size());
        ASSERT_EQ(
            crypt_aes_gcm_decrypt(sealed.data(), back.data(), &len, iv.data(), key.data(), r.bits,
                                  aad.empty() ? nullptr : aad.data(), static_cast<uint32_t>(aad.size())),
            1);
        EXPECT_EQ(len, plain.size());
        EXPECT_EQ(Bytes(back.begin(), back.begin() + len), plain);
        // CTR from the pre-counter block recovers the plaintext from the ciphertext part.
        uint8_t counter[16];
        aes_gcm_precounter(iv.data(), 16, key.data(), r.bits, counter);
        // The tag is cut off first because it is not part of the counter stream. A match shows
        // that the derived block is the one GCM uses for its first data block, not the one before
        // it that masks the tag.
        EXPECT_EQ(ctr(key, counter, Bytes(sealed.begin(), sealed.end() - 16)), plain);
    }
}

TEST(ScCryptoKatGcm, PrecounterAgainstLibraryWithRandomKeysAndIvs) {
    for (int i = 0; i < 40; ++i) {
        const uint32_t bits = i % 2 ? 128 : 256;
        // Lengths run 1, 8, 15 and so on up to 274, so they are never zero and meet many offsets
        // within a block.
        Bytes key(bits / 8), iv(16), plain(1 + i * 7);
        RAND_bytes(key.data(), static_cast<int>(key.size()));
        RAND_bytes(iv.data(), 16);
        RAND_bytes(plain.data(), static_cast<int>(plain.size()));
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        // The cipher is chosen without key or IV because the IV length must be changed from GCM's
        // default of 12 before the IV is handed over; given at once, just 12 of its 16 bytes would
        // be used.
        EVP_EncryptInit_ex(ctx, bits == 256 ? EVP_aes_256_gcm() : EVP_aes_128_gcm(), nullptr, nullptr,
                           nullptr);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 16, nullptr);
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data());
        Bytes cipher(plain.size());
        int n = 0;
        EVP_EncryptUpdate(ctx, cipher.data(), &n, plain.data(), static_cast<int>(plain.size()));
        // Freed without a final call: that would only produce the tag, and the ciphertext is
        // already complete.
        EVP_CIPHER_CTX_free(ctx);
        uint8_t counter[16];
        aes_gcm_precounter(iv.data(), 16, key.data(), bits, counter);
        EXPECT_EQ(ctr(key, counter, cipher), plain) << i;
    }
}

TEST(ScCryptoKatGcm, PrecounterOnlyTakesSixteenByteIvs) {
    platform::log::Capture capture;
    uint8_t iv[12] = {}, key[32] = {}, out[16];
    // The function returns no status, so a refusal shows only in the untouched output and in the
    // log. The pattern makes the first of these visible.
    std::memset(out, 0xAB, sizeof out);
    aes_gcm_precounter(iv, 12, key, 256, out);
    EXPECT_EQ(Bytes(out, out + 16), Bytes(16, 0xAB));
    bool logged = false;
    // Looks for the error code with its surrounding characters, so a longer number that merely
    // contains the same digits does not match.
    for (const auto& line : tvktest::console_lines(capture))
        logged |= line.find("> -222 ") != std::string::npos;
    EXPECT_TRUE(logged);
}

// Big-number reduction against Python integers: remainder -> minimal big-endian bytes -> read
// little-endian from an 8-byte buffer.
TEST(ScCryptoKatCode, BnModDecimalAgainstPythonIntegers) {
    struct Row {
        const char* value;
        uint64_t expected;
    };
    // The last row traced: 0x756c558b92 is 504328719250, and taking away 5 times 99999999977
    // leaves 4328719365, which is 0x0102030405. Its five bytes go to the front of the buffer and
    // are read from the low end, giving 0x0504030201.
    const Row rows[] = {
        {"4106018eedd7dd0b76d941d76cdb2f79c6d9083c7ed748732afff21d6ff761c4", 856035096847ull},
        {"a2242ba9ca56cf049f893feb0a0a05b0bf032aff579e3efa9c5170dae879d0da", 2841637473ull},
        {"19add27dc0eb683baa6aa9919cc512b5163e1e833bc0baf368820b856a0a8e54", 415726610198ull},
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", 3184223930ull},
        // Quirk rows: remainder 1 gives 1; 256 (bytes 01 00) gives 1 as well; 0 gives 0;
        // 0x0102030405 gives the number whose little-endian bytes are 01 02 03 04 05.
        {"0000000000000000000000000000000000000000000000000000000000000001", 1ull},
        {"0000000000000000000000000000000000000000000000000000000000000100", 1ull},
        {"0000000000000000000000000000000000000000000000000000000000000000", 0ull},
        {"000000000000000000000000000000000000000000000000000000756c558b92", 0x0504030201ull},
    };
    for (const auto& r : rows)
        EXPECT_EQ(bn_mod_decimal(hex(r.value).data(), "99999999977"), r.expected) << r.value;
    // Checks only the number of digits. An 11-digit modulus stays below 2^37, so a remainder takes
    // at most five bytes and fits the 8-byte buffer.
    EXPECT_EQ(std::string(tvk_code_modulus).size(), 11u);
    platform::log::Capture quiet;
    // The refusal value 0 is also a genuine remainder, as the zero row above shows, so a caller
    // can't tell the two apart by the result.
    EXPECT_EQ(bn_mod_decimal(hex(rows[0].value).data(), "not a number"), 0u);
    // A modulus so large that the remainder would not fit the 8-byte buffer is refused.
    EXPECT_EQ(bn_mod_decimal(hex(rows[0].value).data(), "1000000000000000000000000000000"), 0u);
}

}  // namespace
