// The crypto library against public known-answer vectors: FIPS-197 (AES), SP 800-38D (GCM),
// RFC 4231 (HMAC-SHA-256/512), RFC 4493 (AES-CMAC), RFC 5869 (HKDF), RFC 8032 (Ed25519) and
// RFC 7748 (X25519), each through the calls the trusted applications make.

#include "hex_util.h"

#include <halvex/cmac.h>
#include <halvex/curve25519.h>
#include <halvex/hkdf.h>

#include <openssl/aes.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

// One plaintext block is run under a 128, 192 and 256-bit key, in both directions.
TEST(KnownAnswerTest, AesBlockFips197AppendixC) {
    struct Case { const char* key; const char* cipher; };
    const Case cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    const Bytes plain = hex("00112233445566778899aabbccddeeff");
    for (const Case& c : cases) {
        Bytes key = hex(c.key);
        AES_KEY enc, dec;
        // The key length is given in bits, so 16, 24 and 32 bytes become 128, 192 and 256. These
        // calls return 0 on success, unlike the EVP calls in this suite, which return 1.
        ASSERT_EQ(AES_set_encrypt_key(key.data(), static_cast<int>(key.size() * 8), &enc), 0);
        // Decryption needs its own key schedule; the one prepared for encryption cannot be used
        // with AES_decrypt.
        ASSERT_EQ(AES_set_decrypt_key(key.data(), static_cast<int>(key.size() * 8), &dec), 0);
        Bytes out(16), back(16);
        AES_encrypt(plain.data(), out.data(), &enc);
        EXPECT_EQ(out, hex(c.cipher)) << c.key;
        // Decrypting the computed block rather than the listed one makes this a round trip, while
        // the comparison above ties it to the published value.
        AES_decrypt(out.data(), back.data(), &dec);
        EXPECT_EQ(back, plain);
    }
}

// All fields are hex text; an empty string stands for no data, and gcm() then leaves out the
// matching update call.
struct GcmCase {
    const char *key, *iv, *plain, *aad, *cipher, *tag;
};

// Test cases 1, 2 and 4 of NIST SP 800-38D's GCM validation set (AES-128).
const GcmCase kGcmCases[] = {
    {"00000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {"00000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "0388dace60b6a392f328c2b971b2fe78",
     "ab6e47d42cec13bdf53a67b21257bddf"},
    {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
};

// Runs one whole AES-128-GCM operation in either direction. The tag is an output when encrypting
// and an input when decrypting, so it must hold 16 bytes beforehand both ways. False means that a
// step failed, which for decryption includes a tag mismatch.
bool gcm(bool encrypt, const GcmCase& c, const Bytes& in, Bytes* out, Bytes* tag) {
    Bytes key = hex(c.key), iv = hex(c.iv), aad = hex(c.aad);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // The 16 spare bytes keep the pointer passed to the final step inside the buffer, even for
    // empty input; the resize below removes them.
    out->assign(in.size() + 16, 0);
    // The order matters. Associated data goes in with a null output before any text, the expected
    // tag is set before the final step that checks it, and a new tag can be read only after that
    // step. GCM keeps the text length, so the final step's output offset is in.size().
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key.data(), iv.data(), encrypt) == 1 &&
              (aad.empty() || EVP_CipherUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1) &&
              (in.empty() || EVP_CipherUpdate(ctx, out->data(), &len, in.data(), static_cast<int>(in.size())) == 1) &&
              (encrypt || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag->data()) == 1) &&
              EVP_CipherFinal_ex(ctx, out->data() + in.size(), &len) == 1 &&
              (!encrypt || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag->data()) == 1);
    EVP_CIPHER_CTX_free(ctx);
    // This happens on failure too, so after a false result out may hold decrypted bytes that were
    // never authenticated.
    out->resize(in.size());
    return ok;
}

TEST(KnownAnswerTest, AesGcmSp80038d) {
    for (const GcmCase& c : kGcmCases) {
        Bytes cipher, tag(16), plain;
        // ASSERT stops the test here because the decryption below feeds on this ciphertext and
        // tag.
        ASSERT_TRUE(gcm(true, c, hex(c.plain), &cipher, &tag));
        EXPECT_EQ(cipher, hex(c.cipher));
        EXPECT_EQ(tag, hex(c.tag));
        ASSERT_TRUE(gcm(false, c, cipher, &plain, &tag));  // the final step checks the tag
        EXPECT_EQ(plain, hex(c.plain));
        // One flipped bit in the tag must be enough for rejection, with key, IV and ciphertext
        // unchanged.
        tag[0] ^= 1;
        EXPECT_FALSE(gcm(false, c, cipher, &plain, &tag));
    }
}

TEST(KnownAnswerTest, HmacRfc4231) {
    struct Case { Bytes key; std::string data; const char* sha256; const char* sha512; };
    // The keys are 20, 4 and 131 bytes. The last is longer than the block of both SHA-256 (64
    // bytes) and SHA-512 (128 bytes), so HMAC has to hash it down first.
    const Case cases[] = {
        {Bytes(20, 0x0b), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {Bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
    };
    for (const Case& c : cases) {
        const auto* data = reinterpret_cast<const uint8_t*>(c.data.data());
        // 64 bytes fit the larger of the two digests; len then tells how many were written, 32 for
        // SHA-256 and 64 for SHA-512.
        uint8_t out[64];
        unsigned int len = 0;
        // The one-shot call returns its output pointer, as the applications rely on.
        EXPECT_EQ(HMAC(EVP_sha256(), c.key.data(), static_cast<int>(c.key.size()), data, c.data.size(), out, &len), out);
        // The slice runs to the reported len, so a wrong length fails the comparison as surely as
        // a wrong byte.
        EXPECT_EQ(Bytes(out, out + len), hex(c.sha256));
        ASSERT_NE(HMAC(EVP_sha512(), c.key.data(), static_cast<int>(c.key.size()), data, c.data.size(), out, &len), nullptr);
        EXPECT_EQ(Bytes(out, out + len), hex(c.sha512));
    }
}

TEST(KnownAnswerTest, AesCmacRfc4493) {
    const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    // The 64-byte message is shared by all cases, and each authenticates only its first len bytes.
    const Bytes message = hex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    struct Case { size_t len; const char* mac; };
    // CMAC treats a full last block and a padded one differently. Lengths 16 and 64 end on a block
    // boundary; 40 is two blocks and 8 bytes, and 0 has no block at all, so both of these are
    // padded.
    const Case cases[] = {{0, "bb1d6929e95937287fa37d129b756746"},
                          {16, "070a16b46b4d4144f79bdd9dd04a287c"},
                          {40, "dfa66747de9ae63030ca32611497c827"},
                          {64, "51f0bebf7e3b9d92fc49741779363cfe"}};
    for (const Case& c : cases) {
        uint8_t out[16];
        ASSERT_EQ(AES_CMAC(out, key.data(), key.size(), message.data(), c.len), 1);
        EXPECT_EQ(Bytes(out, out + 16), hex(c.mac)) << c.len;
    }
    uint8_t out[16];
    // A 15-byte key matches no AES key size and must be refused with 0.
    EXPECT_EQ(AES_CMAC(out, key.data(), 15, message.data(), 16), 0);
}

// Each case runs the one-shot call and then the separate extract and expand steps, and both routes
// must give the same output.
TEST(KnownAnswerTest, HkdfRfc5869) {
    struct Case { Bytes ikm, salt, info; size_t len; const char* prk; const char* okm; };
    // The second case has neither salt nor info, which takes the branches in hkdf() that skip
    // those settings. The 42-byte output is no multiple of SHA-256's 32, so it needs a second
    // block cut to 10 bytes.
    const Case cases[] = {
        {Bytes(22, 0x0b), hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), 42,
         "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {Bytes(22, 0x0b), {}, {}, 42,
         "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const Case& c : cases) {
        Bytes okm(c.len);
        ASSERT_EQ(HKDF(okm.data(), okm.size(), EVP_sha256(), c.ikm.data(), c.ikm.size(), c.salt.data(),
                       c.salt.size(), c.info.data(), c.info.size()), 1);
        EXPECT_EQ(okm, hex(c.okm));
        // EVP_MAX_MD_SIZE is large enough for the result of any digest, so the extract step cannot
        // overrun this buffer.
        uint8_t prk[EVP_MAX_MD_SIZE];
        // This is purely an output: HKDF_extract sets it to the digest size itself, so starting
        // from 0 is fine.
        size_t prk_len = 0;
        ASSERT_EQ(HKDF_extract(prk, &prk_len, EVP_sha256(), c.ikm.data(), c.ikm.size(), c.salt.data(),
                               c.salt.size()), 1);
        EXPECT_EQ(Bytes(prk, prk + prk_len), hex(c.prk));
        Bytes expanded(c.len);
        // The computed key is passed on with its reported length, so an error in either would show
        // up in the expanded output.
        ASSERT_EQ(HKDF_expand(expanded.data(), expanded.size(), EVP_sha256(), prk, prk_len, c.info.data(),
                              c.info.size()), 1);
        EXPECT_EQ(expanded, okm);
    }
}

// Ed25519 signatures are deterministic, so the signature can be compared byte for byte with the
// published one.
TEST(KnownAnswerTest, Ed25519Rfc8032) {
    struct Case { const char *seed, *pub, *message, *sig; };
    const Case cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    };
    for (const Case& c : cases) {
        uint8_t pub[32], priv[64], sig[64];
        // The temporary vector from hex() lives until the end of the full statement, so its data()
        // pointer is valid for the call.
        ED25519_keypair_from_seed(pub, priv, hex(c.seed).data());
        EXPECT_EQ(Bytes(pub, pub + 32), hex(c.pub));
        // The second half of the private key must repeat the public key, as the 64-byte layout
        // requires.
        EXPECT_EQ(Bytes(priv + 32, priv + 64), hex(c.pub));
        // In the first case the message is empty, so data() may be null and the calls must cope
        // with a length of 0.
        Bytes message = hex(c.message);
        ASSERT_EQ(ED25519_sign(sig, message.data(), message.size(), priv), 1);
        EXPECT_EQ(Bytes(sig, sig + 64), hex(c.sig));
        EXPECT_EQ(ED25519_verify(message.data(), message.size(), sig, pub), 1);
        // Changing a single signature bit must turn acceptance into rejection for the same message
        // and key.
        sig[10] ^= 1;
        EXPECT_EQ(ED25519_verify(message.data(), message.size(), sig, pub), 0);
    }
}

TEST(KnownAnswerTest, X25519Rfc7748) {
    uint8_t out[32];
    // The first argument is the scalar and the second the peer value; both temporaries last until
    // the call has returned.
    ASSERT_EQ(X25519(out, hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4").data(),
                     hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c").data()), 1);
    EXPECT_EQ(Bytes(out, out + 32), hex("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"));

    const Bytes alice = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const Bytes bob = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    uint8_t alice_pub[32], bob_pub[32];
    // Public values are derived from the fixed private keys and compared with the published ones
    // before they are used in the exchange.
    X25519_public_from_private(alice_pub, alice.data());
    X25519_public_from_private(bob_pub, bob.data());
    EXPECT_EQ(Bytes(alice_pub, alice_pub + 32), hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
    EXPECT_EQ(Bytes(bob_pub, bob_pub + 32), hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
    const Bytes shared = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    // Each side combines its own private key with the other's public value, and both must reach
    // the same secret.
    ASSERT_EQ(X25519(out, alice.data(), bob_pub), 1);
    EXPECT_EQ(Bytes(out, out + 32), shared);
    ASSERT_EQ(X25519(out, bob.data(), alice_pub), 1);
    EXPECT_EQ(Bytes(out, out + 32), shared);

    const uint8_t small_order[32] = {};  // the identity point gives an all-zero secret
    // The result is 0 whether the library refuses the derivation or the all-zero comparison in
    // X25519 catches it.
    EXPECT_EQ(X25519(out, alice.data(), small_order), 0);

    uint8_t pub[32], priv[32], again[32];
    // A random pair has no published answer, so the test derives the public value again from the
    // private key and expects a match.
    X25519_keypair(pub, priv);
    X25519_public_from_private(again, priv);
    EXPECT_EQ(Bytes(pub, pub + 32), Bytes(again, again + 32));
}

}  // namespace
