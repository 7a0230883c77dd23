// COSE structures: MAC0 tags against an independent HMAC, Sign1 made and checked (Ed25519, and
// ES256 made by OpenSSL), COSE_Encrypt opened by OpenSSL, the KDF context and key agreement.
#include <vcbor/cose.h>

#include <gtest/gtest.h>
#include <halvex/curve25519.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using vcbor::Bytes;
using vcbor::ByteView;

Bytes hex(const std::string& text) {
    Bytes out;
    // Digits are taken in pairs and a trailing odd digit is ignored; std::stoi throws on a pair
    // that starts with no hex digit.
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// The first argument is taken by value, so the caller's bytes stay as they are and calls can be
// nested to join several pieces.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes hmac_sha256(const Bytes& key, const Bytes& data) {
    Bytes out(32);
    unsigned int len = 32;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len);
    return out;
}

bool hmac_with(const void* context, const uint8_t* data, size_t len, uint8_t tag[32]) {
    // The context is the address of a Bytes key, so that key must outlive every use of the
    // MacFunction that points to it.
    const Bytes& key = *static_cast<const Bytes*>(context);
    unsigned int out_len = 32;
    return HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, len, tag, &out_len) && out_len == 32;
}

bool failing_mac(const void*, const uint8_t*, size_t, uint8_t*) { return false; }

Bytes ed25519_private(uint8_t fill) {
    // A seed of one repeated byte gives the same key pair on every run. The 64-byte private key is
    // the seed followed by the public key, which ed25519_cose_key reads from offset 32.
    uint8_t seed[32], pub[32];
    Bytes priv(64);
    memset(seed, fill, sizeof seed);
    ED25519_keypair_from_seed(pub, priv.data(), seed);
    return priv;
}

Bytes ed25519_cose_key(const Bytes& priv) {
    // In COSE terms this is an OKP key (1: 1) for EdDSA (3: -8) on Ed25519 (-1: 6), with the
    // public key under -2.
    return vcbor::Encode(vcbor::MapBuilder()
                             .add(1, vcbor::Int(1))
                             .add(3, vcbor::Int(-8))
                             .add(-1, vcbor::Int(6))
                             .add(-2, vcbor::Bstr(priv.data() + 32, 32))
                             .finish_canonical());
}

TEST(CoseMac0, TagIsHmacOverTheMacStructure) {
    Bytes key(32, 0x5A);
    Bytes payload = hex("a10102");
    Bytes aad = hex("00112233445566778899aabbccddeeff");
    vcbor::MacFunction mac = {hmac_with, &key};
    std::string error;
    vcbor::Item mac0 = vcbor::constructCoseMac0(mac, aad, payload, &error);
    ASSERT_TRUE(mac0) << error;
    // The MAC input is spelled out by hand: 84 opens four items, 64 4d414330 is "MAC0", 43 a10105
    // is the protected header {1: 5}, 50 heads the 16-byte aad and 43 the 3-byte payload. It is
    // written as bytes so that an error in the encoder cannot cancel out.
    Bytes expected_tag = hmac_sha256(key, cat(hex("84644d41433043a1010550"), cat(aad, cat(hex("43"), payload))));
    // The message has the protected header, an empty map (a0), the payload and the 32-byte tag
    // (head 5820). The aad is authenticated but not carried.
    EXPECT_EQ(vcbor::Encode(mac0), cat(hex("8443a10105a043a101025820"), expected_tag));
    uint8_t tag[32];
    // TagCoseMac0 must give the bare tag for the same inputs that constructCoseMac0 wraps in the
    // array.
    ASSERT_TRUE(vcbor::TagCoseMac0(mac, aad, payload, tag, &error));
    EXPECT_EQ(Bytes(tag, tag + 32), expected_tag);

    vcbor::MacFunction broken = {failing_mac, nullptr};
    // A MAC callback that returns false must give an empty Item and this error text, not a message
    // with an unset tag.
    EXPECT_FALSE(vcbor::constructCoseMac0(broken, {}, payload, &error));
    EXPECT_EQ(error, "Error computing public key MAC");
}

TEST(CoseSign1, Ed25519SignatureVerifiesAndBindsPayloadAndAad) {
    Bytes priv = ed25519_private(7);
    Bytes cose_key = ed25519_cose_key(priv);
    std::string error;
    vcbor::Item sign1 = vcbor::constructCoseSign1(priv, cose_key, hex("aa"), &error);
    ASSERT_TRUE(sign1) << error;
    Bytes encoded = vcbor::Encode(sign1);
    // 84 opens the array and 43 a10127 is the protected header {1: -8}, as 27 encodes -1 - 7.
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 5), hex("8443a10127"));
    // Deterministic: the same key and input sign alike.
    EXPECT_EQ(vcbor::Encode(vcbor::constructCoseSign1(priv, cose_key, hex("aa"), &error)), encoded);

    Bytes payload;
    ASSERT_TRUE(vcbor::VerifyCoseSign1(sign1.get(), cose_key, hex("aa"), &payload, &error)) << error;
    EXPECT_EQ(payload, cose_key);
    // Self-contained: the payload's key checks it.
    EXPECT_TRUE(vcbor::VerifyCoseSign1(sign1.get(), {}, hex("aa"), &payload, &error));
    // The aad is not part of the message, so the verifier has to supply the same bytes; ab instead
    // of aa changes what was signed.
    EXPECT_FALSE(vcbor::VerifyCoseSign1(sign1.get(), cose_key, hex("ab"), &payload, &error));
    EXPECT_EQ(error, "Signature verification failed");
    // The payload still holds the right key, so this fails only if a key passed by the caller
    // takes precedence over the payload's.
    EXPECT_FALSE(vcbor::VerifyCoseSign1(sign1.get(), ed25519_cose_key(ed25519_private(8)), hex("aa"), &payload, &error));

    Bytes tampered = encoded;
    // The signature is the last array element, so flipping its last bit leaves the CBOR well
    // formed and only the signature check can refuse it.
    tampered.back() ^= 1;
    EXPECT_FALSE(vcbor::VerifyCoseSign1(vcbor::Parse(tampered).item.get(), {}, hex("aa"), &payload, &error));
    // The head 83 announces three items, but 41 40 is a single one-byte string and 40 an empty
    // one, so the input ends early. Parse gives an empty Item, and the verifier has to answer null
    // with a structure error.
    EXPECT_FALSE(vcbor::VerifyCoseSign1(vcbor::Parse(hex("83414040")).item.get(), {}, {}, &payload, &error));
    EXPECT_EQ(error, "Invalid COSE_Sign1 structure");

    // The first 32 bytes are only the seed; signing needs the full 64-byte key.
    EXPECT_FALSE(vcbor::constructCoseSign1(ByteView(priv.data(), 32), cose_key, {}, &error));
    EXPECT_EQ(error, "Invalid signing key");
}

TEST(CoseSign1, ProtectedEntriesAreKeptAndCanonicalised) {
    Bytes priv = ed25519_private(9);
    std::string error;
    // Label 4 goes in before 1, and the algorithm is given as -7 although the key is Ed25519. The
    // expected a2 0127 044101 shows both changes: the entries are sorted and the algorithm becomes
    // -8, while label 4 keeps its value.
    vcbor::Item header = vcbor::MapBuilder().add(4, vcbor::Bstr(hex("01"))).add(1, vcbor::Int(-7)).finish();
    vcbor::Item sign1 = vcbor::constructCoseSign1(priv, header, hex("01"), {}, &error);
    ASSERT_TRUE(sign1) << error;
    EXPECT_EQ(Bytes(vcbor::BstrValue(vcbor::ArrayAt(sign1.get(), 0)).begin(),
                    vcbor::BstrValue(vcbor::ArrayAt(sign1.get(), 0)).end()),
              hex("a20127044101"));
}

TEST(CoseSign1, Es256SignatureMadeByOpenSslVerifies) {
    EC_KEY* key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    ASSERT_TRUE(key && EC_KEY_generate_key(key));
    uint8_t x[32], y[32];
    BIGNUM* bx = BN_new();
    BIGNUM* by = BN_new();
    EC_POINT_get_affine_coordinates(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key), bx, by, nullptr);
    // The padded form keeps leading zeros. A random coordinate is sometimes shorter than 32 bytes,
    // and without padding the test would fail only now and then.
    BN_bn2binpad(bx, x, 32);
    BN_bn2binpad(by, y, 32);
    // An EC2 key (1: 2) for ES256 (3: -7) on P-256 (-1: 1), with x under -2 and y under -3.
    Bytes cose_key = vcbor::Encode(vcbor::MapBuilder()
                                       .add(1, vcbor::Int(2))
                                       .add(3, vcbor::Int(-7))
                                       .add(-1, vcbor::Int(1))
                                       .add(-2, vcbor::Bstr(x, 32))
                                       .add(-3, vcbor::Bstr(y, 32))
                                       .finish_canonical());
    Bytes protected_bytes = hex("a10126");
    Bytes payload = hex("0102");
    // This is the structure COSE signs, which is not the message itself: context string, protected
    // header, aad and payload. The empty third string matches the empty aad given to
    // VerifyCoseSign1 below.
    Bytes to_sign = vcbor::Encode(vcbor::Array(
        {vcbor::Tstr("Signature1"), vcbor::Bstr(protected_bytes), vcbor::Bstr(nullptr, 0), vcbor::Bstr(payload)}));
    uint8_t digest[32];
    SHA256(to_sign.data(), to_sign.size(), digest);
    // ECDSA_do_sign takes the digest, so the structure is hashed first.
    ECDSA_SIG* sig = ECDSA_do_sign(digest, 32, key);
    uint8_t rs[64];
    // COSE carries r and s as two 32-byte big-endian halves, not in the DER form that OpenSSL's
    // EVP interface produces.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs, 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs + 32, 32);
    vcbor::Item sign1 = vcbor::Array({vcbor::Bstr(protected_bytes), vcbor::MapBuilder().finish(),
                                      vcbor::Bstr(payload), vcbor::Bstr(rs, 64)});
    std::string error;
    Bytes out;
    EXPECT_TRUE(vcbor::VerifyCoseSign1(sign1.get(), cose_key, {}, &out, &error)) << error;
    EXPECT_EQ(out, payload);
    // Byte 10 lies in r; the array is rebuilt because sign1 was made from the earlier bytes.
    rs[10] ^= 1;
    vcbor::Item bad = vcbor::Array({vcbor::Bstr(protected_bytes), vcbor::MapBuilder().finish(),
                                    vcbor::Bstr(payload), vcbor::Bstr(rs, 64)});
    EXPECT_FALSE(vcbor::VerifyCoseSign1(bad.get(), cose_key, {}, &out, &error));
    ECDSA_SIG_free(sig);
    BN_free(bx);
    BN_free(by);
    EC_KEY_free(key);
}

TEST(CoseKey, ExpectedTypeAlgorithmAndCurve) {
    struct {
        const char* key;
        bool ok;
    } cases[] = {
        {"a401020326200121412a", true},   // x label is not checked
        {"a3010203262001", true},
        {"a3010103262001", false},        // kty 1
        {"a201020326", false},           // no crv
        {"a301020327200121", false},      // alg -8, crv 2
        {"83010203", false},              // not a map
        {"a4", false},                    // truncated
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        std::string text = c.key;
        text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        std::string error;
        // The expected key type is 2, the algorithm -7 and the curve 1. The first row,
        // a401020326200121412a, reads {1: 2, 3: -7, -1: 1, -2: h'2a'}, so a one-byte x passes
        // here.
        vcbor::Item key = vcbor::ParseCoseKey(hex(text), 2, -7, 1, &error);
        EXPECT_EQ(static_cast<bool>(key), c.ok) << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
        }
    }
    std::string error;
    vcbor::ParseCoseKey(hex("a3010103262001"), 2, -7, 1, &error);
    EXPECT_EQ(error, "Unexpected key type:");
}

TEST(CoseKey, X25519KeyNeedsItsIdentifier) {
    Bytes x(32, 0x11);
    auto key = [&](bool with_kid) {
        vcbor::MapBuilder m;
        m.add(1, vcbor::Int(1)).add(3, vcbor::Int(-25)).add(-1, vcbor::Int(4)).add(-2, vcbor::Bstr(x));
        // The identifier goes in last but is encoded right after label 1, since finish_canonical
        // sorts the labels.
        if (with_kid) m.add(2, vcbor::Bstr(hex("6b6964")));
        return vcbor::Encode(m.finish_canonical());
    };
    Bytes out_x, kid;
    std::string error;
    ASSERT_TRUE(vcbor::ParseX25519CoseKey(key(true), &out_x, &kid, &error)) << error;
    EXPECT_EQ(out_x, x);
    EXPECT_EQ(kid, hex("6b6964"));
    // The key material is the same as above; the absent label 2 alone must cause the refusal.
    EXPECT_FALSE(vcbor::ParseX25519CoseKey(key(false), &out_x, &kid, &error));
}

TEST(CoseEncrypt, KeyAgreementAndEncryptionOpenOnTheOtherSide) {
    uint8_t a_pub[32], a_priv[32], b_pub[32], b_priv[32];
    // Both pairs are random on each run, so the checks below compare the two sides or fixed
    // prefixes, never whole outputs.
    X25519_keypair(a_pub, a_priv);
    X25519_keypair(b_pub, b_priv);
    Bytes context = vcbor::X25519KdfContext(ByteView(a_pub, 32), ByteView(b_pub, 32));
    ASSERT_EQ(context.size(), 93u);
    // 84 opens four items, 03 is the algorithm A256GCM, 83 opens the first party's three fields
    // and 46 heads a 6-byte string.
    EXPECT_EQ(Bytes(context.begin(), context.begin() + 4), hex("84038346"));

    uint8_t sender_key[32], receiver_key[32];
    std::string error;
    ASSERT_TRUE(vcbor::x25519_HKDF_DeriveKey(ByteView(a_pub, 32), ByteView(a_priv, 32), ByteView(b_pub, 32), true,
                                             sender_key, &error));
    // Roles and flag are both swapped against the call above. Equal keys show that the two sides
    // reach the same shared secret and order the parties alike in the context.
    ASSERT_TRUE(vcbor::x25519_HKDF_DeriveKey(ByteView(b_pub, 32), ByteView(b_priv, 32), ByteView(a_pub, 32), false,
                                             receiver_key, &error));
    EXPECT_EQ(0, memcmp(sender_key, receiver_key, 32));
    EXPECT_FALSE(vcbor::x25519_HKDF_DeriveKey({}, ByteView(a_priv, 32), ByteView(b_pub, 32), true, sender_key, &error));
    EXPECT_EQ(error, "Missing input key parameters");
    uint8_t zero[32] = {};
    EXPECT_FALSE(vcbor::x25519_HKDF_DeriveKey(ByteView(a_pub, 32), ByteView(a_priv, 32), ByteView(zero, 32), true,
                                              sender_key, &error));
    EXPECT_EQ(error, "ECDH operation failed");

    Bytes nonce(12, 0x33);
    Bytes plaintext = hex("8001020304");
    // The recipient's protected header a1013818 is {1: -25}, as 38 18 encodes -1 - 24.
    vcbor::Item recipients = vcbor::Array({vcbor::Array({vcbor::Bstr(hex("a1013818")), vcbor::MapBuilder().finish(), vcbor::Null()})});
    // Encrypting with receiver_key is the same as with sender_key, since the two were just found
    // equal.
    vcbor::Item encrypt = vcbor::constructCoseEncrypt(ByteView(receiver_key, 32), nonce, plaintext, {}, recipients, &error);
    ASSERT_TRUE(encrypt) << error;
    Bytes encoded = vcbor::Encode(encrypt);
    // 43 a10103 is the protected header {1: 3}, and a1 05 4c starts an unprotected map whose label
    // 5 holds the 12-byte nonce.
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 8), hex("8443a10103a1054c"));

    ByteView sealed = vcbor::BstrValue(vcbor::ArrayAt(encrypt.get(), 2));
    // The ciphertext is as long as the plaintext and is followed by the 16-byte GCM tag.
    ASSERT_EQ(sealed.size(), plaintext.size() + 16);
    // The authenticated data reads ["Encrypt", h'a10103', h'']; its last item is the empty aad
    // passed above.
    Bytes aad = hex("8367456e637279707443a1010340");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes opened(plaintext.size());
    int len = 0;
    ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, receiver_key, nonce.data()), 1);
    // A null output marks the bytes as authenticated data, which GCM takes before any ciphertext.
    // The 12-byte nonce is OpenSSL's default GCM length, so none is set.
    ASSERT_EQ(EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())), 1);
    ASSERT_EQ(EVP_DecryptUpdate(ctx, opened.data(), &len, sealed.data(), static_cast<int>(plaintext.size())), 1);
    // The tag must be set before the final call, which returns 1 only if it matches; until then
    // the opened bytes are unauthenticated.
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<uint8_t*>(sealed.data()) + plaintext.size()), 1);
    EXPECT_EQ(EVP_DecryptFinal_ex(ctx, opened.data() + len, &len), 1);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(opened, plaintext);

    // A 16-byte key is refused, as the algorithm named in the header needs 32 bytes.
    EXPECT_FALSE(vcbor::constructCoseEncrypt(ByteView(receiver_key, 16), nonce, plaintext, {}, recipients, &error));
}

}  // namespace
