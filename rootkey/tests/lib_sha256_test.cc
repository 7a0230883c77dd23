// The library's own SHA-256, HMAC-SHA256 and PBKDF2 against published vectors
// (FIPS 180-4 examples, RFC 4231, RFC 7914 section 11).

#include "common/sha256/lib_sha256.h"
#include "rk_test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rktest::Bytes;
using rktest::hex;
using rktest::text_bytes;

// A chunk of 0 means the whole message in one update. Adding 1 to the size keeps the step above
// zero for an empty message, for which the loop does not run and final follows init directly.
Bytes sha256(const Bytes& message, size_t chunk = 0) {
    LibSha256Context context;
    lib_sha256_init(&context);
    if (chunk == 0) chunk = message.size() + 1;
    for (size_t at = 0; at < message.size(); at += chunk) {
        // The last piece may be shorter: a million bytes in steps of 7 end with a single byte,
        // since 7 * 142857 = 999999.
        size_t n = message.size() - at < chunk ? message.size() - at : chunk;
        lib_sha256_update(&context, message.data() + at, n);
    }
    Bytes digest(32);
    lib_sha256_final(&context, digest.data());
    return digest;
}

Bytes hmac(const Bytes& key, const Bytes& message) {
    LibHmacSha256Context context;
    lib_hmac_sha256_init(&context, key.data(), key.size());
    lib_hmac_sha256_update(&context, message.data(), message.size());
    Bytes mac(32);
    lib_hmac_sha256_final(&context, mac.data());
    return mac;
}

TEST(LibSha256Test, Fips180Vectors) {
    struct Case {
        Bytes message;
        const char* digest;
    };
    // The lengths probe the padding. 56 bytes plus the marker byte and the 8-byte length make 65,
    // one more than a block, so a second block is needed; a million bytes fill exactly 15625
    // blocks and the padding gets one of its own.
    const Case cases[] = {
        {text_bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {text_bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {Bytes(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sha256(c.message), hex(c.digest)) << c.message.size();
        // Fed in pieces that straddle block boundaries, the digest is the same.
        EXPECT_EQ(sha256(c.message, 7), hex(c.digest)) << c.message.size();
    }
    // The final step starts the context afresh.
    LibSha256Context context;
    lib_sha256_init(&context);
    Bytes digest(32);
    // The temporary vector lives until the end of the statement, long enough for update to read
    // it.
    lib_sha256_update(&context, text_bytes("abc").data(), 3);
    lib_sha256_final(&context, digest.data());
    // There is no init between the two calls. The second overwrites the digest of "abc" with that
    // of an empty message, which is what case 1 holds.
    lib_sha256_final(&context, digest.data());
    EXPECT_EQ(digest, hex(cases[1].digest));
}

TEST(LibSha256Test, Rfc4231HmacVectors) {
    struct Case {
        Bytes key;
        Bytes data;
        const char* mac;
    };
    // Keys of 4, 20 and 25 bytes fit in the 64-byte block; those of 131 bytes do not and are
    // hashed first.
    const Case cases[] = {
        {Bytes(20, 0x0b), text_bytes("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {text_bytes("Jefe"), text_bytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {Bytes(131, 0xaa), text_bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {Bytes(131, 0xaa),
         text_bytes("This is a test using a larger than block-size key and a larger than block-size data. The key "
                    "needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases) EXPECT_EQ(hmac(c.key, c.data), hex(c.mac)) << c.mac;
}

TEST(LibSha256Test, KeyLongerThanABlockIsReplacedByItsDigest) {
    Bytes key(100);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7);
    Bytes message = text_bytes("message");
    // 100 bytes exceed the block, so the key and its 32-byte digest must give the same MAC.
    EXPECT_EQ(hmac(key, message), hmac(sha256(key), message));
    // A key of exactly one block is used as it is.
    Bytes block(64, 0x42);
    // The limit is "more than 64", not "64 or more": hashing a key of exactly one block would make
    // both sides equal and fail here.
    EXPECT_NE(hmac(block, message), hmac(sha256(block), message));
}

TEST(LibSha256Test, FinalWipesTheStoredKey) {
    LibHmacSha256Context context;
    // The fill is non-zero so that key bytes left in the context would show against the zeros.
    Bytes key(40, 0x99);
    lib_hmac_sha256_init(&context, key.data(), key.size());
    Bytes mac(32);
    lib_hmac_sha256_final(&context, mac.data());
    EXPECT_EQ(Bytes(context.key, context.key + sizeof context.key), Bytes(sizeof context.key, 0));
}

// The output starts as 0xEE, which lets a caller see whether anything was written. Tests that
// leave out the result pointer judge by the bytes alone.
Bytes pbkdf2(const Bytes& password, const Bytes& salt, uint32_t iterations, size_t length, int* result = nullptr) {
    Bytes out(length, 0xEE);
    int r = lib_pbkdf2_hmac_sha256(password.data(), password.size(), salt.data(), salt.size(), out.data(), length,
                                   iterations);
    if (result != nullptr) *result = r;
    return out;
}

TEST(LibSha256Test, Rfc7914Pbkdf2Vectors) {
    // 64 bytes are two 32-byte output blocks, so the block counter is covered as well.
    EXPECT_EQ(pbkdf2(text_bytes("passwd"), text_bytes("salt"), 1, 64),
              hex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                  "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"));
    EXPECT_EQ(pbkdf2(text_bytes("Password"), text_bytes("NaCl"), 80000, 64),
              hex("4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
                  "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"));
}

TEST(LibSha256Test, Pbkdf2BlocksSaltAndIterationEdges) {
    Bytes password = text_bytes("pw");
    Bytes salt = text_bytes("salt");
    // 40 bytes with one iteration: U1 of block 1, then the first 8 bytes of U1 of block 2.
    Bytes block1 = hmac(password, hex("73616c74 00000001"));
    Bytes block2 = hmac(password, hex("73616c74 00000002"));
    Bytes expected = block1;
    expected.insert(expected.end(), block2.begin(), block2.begin() + 8);
    EXPECT_EQ(pbkdf2(password, salt, 1, 40), expected);
    EXPECT_EQ(pbkdf2(password, salt, 0, 40), expected) << "0 iterations act as 1";

    int result = -1;
    // 64 bytes is the longest salt accepted, with result 0; one byte more gives 1 and leaves the
    // output alone.
    pbkdf2(password, Bytes(64, 1), 1, 32, &result);
    EXPECT_EQ(result, 0);
    Bytes untouched = pbkdf2(password, Bytes(65, 1), 1, 32, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(untouched, Bytes(32, 0xEE)) << "nothing is written for a salt above 64 bytes";
}

}  // namespace
