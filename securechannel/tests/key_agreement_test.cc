// securechannel: key pairs, ECDH (P-256 and P-521 against vectors made with Python's
// cryptography), and the derivations from an agreement.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <platform/log_capture.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/crypto/ec_agree.h"
#include "core/crypto/kdf.h"
#include "tests/tvk_test_util.h"

namespace {

using tvktest::hex;
using Bytes = std::vector<uint8_t>;

// Holds a zeroed auth_ctx together with the identity strings it points into. Copying one would
// leave the copy pointing at the first object's strings, and both would release the same key, so
// tests create it in place.
struct Context {
    auth_ctx ctx{};
    std::string server = "server-identity";
    std::string client = "watch-client";
    Context() {
        ctx.server_identity = server.data();
        ctx.client_identity = client.data();
    }
    // The body runs before the members are destroyed, so the context and its identities are still
    // intact during the release. It also frees a key that a test placed in own_key by hand.
    ~Context() { ec_key_release(&ctx); }
};

// Builds a full key pair from a known private number, so that an agreement can be compared with a
// published result. The caller owns the key; here it goes into a context, whose release frees it.
EC_KEY* key_from_private(int curve, const char* private_hex) {
    EC_KEY* key = EC_KEY_new_by_curve_name(curve);
    BIGNUM* d = nullptr;
    BN_hex2bn(&d, private_hex);
    EC_POINT* pub = EC_POINT_new(EC_KEY_get0_group(key));
    // With no second point given, this computes d times the curve's generator, which is the public
    // point.
    EC_POINT_mul(EC_KEY_get0_group(key), pub, d, nullptr, nullptr, nullptr);
    EC_KEY_set_private_key(key, d);
    EC_KEY_set_public_key(key, pub);
    // The two setters above copy their arguments, so the point and the number are still ours to
    // free.
    EC_POINT_free(pub);
    BN_free(d);
    return key;
}

// RFC 5903 sections 8.1 and 8.3 (own private key i, peer point gr, shared x-coordinate), then
// vectors made with Python's cryptography.
TEST(ScCryptoKatEcdh, P256AndP521Rfc5903AndPythonCryptography) {
    // Peer points are uncompressed, 04 then x then y: 65 bytes on P-256 and 133 on P-521. The
    // shared value is the x-coordinate alone, 32 or 66 bytes with its leading zeros kept.
    struct Row {
        int curve;
        const char* d;
        const char* peer;
        const char* shared;
    };
    const Row rows[] = {
        {NID_X9_62_prime256v1, "C88F01F510D9AC3F70A292DAA2316DE544E9AAB8AFE84049C62A9C57862D1433",
         "04D12DFB5289C8D4F81208B70270398C342296970A0BCCB74C736FC7554494BF6356FBF3CA366CC23E8157854C13C58D6AA"
         "C23F046ADA"
         "30F8353E74F33039872AB",
         "D6840F6B42F6EDAFD13116E0E12565202FEF8E9ECE7DCE03812464D04B9442DE"},
        {NID_secp521r1,
         "0037ADE9319A89F4DABDB3EF411AACCCA5123C61ACAB57B5393DCE47608172A095AA85A30FE1C2952C6771D937BA9777F59"
         "57B2639BAB"
         "072462F68C27A57382D4A52",
         "0400d0b3975ac4b799f5bea16d5e13e9af971d5e9b984c9f39728b5e5739735a219b97c356436adc6e95bb0352f6be64a6c"
         "2912d4ef2d0"
         "433ced2b6171640012d9460f015c68226383956e3bd066e797b623c27ce0eac2f551a10c2c724d9852077b87220b6536c5c"
         "408a1d2aeb"
         "b8e86d678ae49cb57091f4732296579ab44fcd17f0fc56a",
         "01144C7D79AE6956BC8EDB8E7C787C4521CB086FA64407F97894E5E6B2D79B04D1427E73CA4BAA240A34786859810C06B3C"
         "715A3A8CC31"
         "51F2BEE417996D19F3DDEA"},
        {NID_X9_62_prime256v1, "2786044443f5c0c0860d02fe51c6d11513c3a5f96d61259c711ec44b30339130",
         "043e936a8a935ecc44347576e688191746f64c51b975e451ae821f6518df94b5736a0e04893119358f58d2a2456ee014596"
         "9b456167a"
         "5be3d0c4508ec6a6195e1b",
         "ccd666dfda52153aef6bb20ddf13273686308678aafa59f0aa96dce21912c1c6"},
        {NID_secp521r1,
         "5aff475762fdf5e12929f0a84a89f6424eea83e80756cff4ccf447c9c2d3cf53c63e1a13f005572025fe0e53eea15c06239"
         "9e0ae26af"
         "34cc96c22388ebe40b6481",
         "0401307d8995dd61d32dcaffcabe8c22ec087adb2690dbdbbd4b7bc602b9a4d055e0c648f29a2bf0294ef89ce61d62e2afb"
         "47346e315"
         "56eccb1801934eaf2eba8bc0f3017b944d46eeb3a8e59e6130f17875f9179ad14c9a766e2c4b9138ae475b644a65b28d323"
         "551c0447c"
         "238d79eac5b42c9ac65b82cd6633d544229985bfbe0ece6e92",
         "018f21e1c937696e5ed6c98f51e939b266d786bc5d909ec8aeb46814de9b3d5a92d0f6b66a5ef14effe8697387719b38d72"
         "8e4d73571"
         "61bd79bc29ae1b95f20f948a"},
    };
    for (const auto& r : rows) {
        for (bool second_form : {false, true}) {
            // A new context for each run, so the secret starts as zeros and one form cannot pass
            // on what the other left behind.
            Context c;
            c.ctx.own_key = key_from_private(r.curve, r.d);
            const Bytes peer = hex(r.peer), shared = hex(r.shared);
            const auto len = static_cast<uint32_t>(peer.size());
            ASSERT_EQ(second_form ? ecdh_shared_secret_b(&c.ctx, peer.data(), len)
                                  : ecdh_shared_secret(&c.ctx, peer.data(), len),
                      1);
            EXPECT_EQ(Bytes(c.ctx.shared_secret, c.ctx.shared_secret + shared.size()), shared);
            // P-256 writes 32 bytes of the 66: the rest stays as it was.
            EXPECT_EQ(Bytes(c.ctx.shared_secret + shared.size(), c.ctx.shared_secret + AUTH_SECRET_SIZE),
                      Bytes(AUTH_SECRET_SIZE - shared.size(), 0));
            // The peer's point is kept as received; kdf_v2_binding reads it from there later.
            EXPECT_EQ(Bytes(c.ctx.peer_pub, c.ctx.peer_pub + len), peer);
        }
    }
}

TEST(TvkKeyAgreement, GeneratedPairsAgreeAndReplaceOnlyWhenComplete) {
    for (bool p521 : {false, true}) {
        Context a, b;
        a.ctx.role = AUTH_ROLE_SERVER;
        b.ctx.role = AUTH_ROLE_CLIENT;
        auto gen = p521 ? ec_p521_generate : ec_p256_generate;
        ASSERT_EQ(gen(&a.ctx), 1);
        ASSERT_EQ(gen(&b.ctx), 1);
        // One format byte and two coordinates: 1 + 2 * 32 = 65, and 1 + 2 * 66 = 133.
        const uint32_t n = p521 ? 133 : 65;
        EXPECT_EQ(a.ctx.own_pub_len, n);
        EXPECT_EQ(a.ctx.own_pub[0], 0x04);
        if (p521) {
            EXPECT_EQ(std::memcmp(a.ctx.own_pub_copy, a.ctx.own_pub, n), 0);
        }
        // One side uses the first form and the other the second, so this also proves that the two
        // forms agree with each other.
        ASSERT_EQ(ecdh_shared_secret(&a.ctx, b.ctx.own_pub, n), 1);
        ASSERT_EQ(ecdh_shared_secret_b(&b.ctx, a.ctx.own_pub, n), 1);
        // Compares all 66 bytes. On P-256 the 34 bytes after the secret are equal because both
        // contexts started as zeros.
        EXPECT_EQ(std::memcmp(a.ctx.shared_secret, b.ctx.shared_secret, AUTH_SECRET_SIZE), 0);
        // A second pair replaces the first.
        EC_KEY* first = a.ctx.own_key;
        ASSERT_EQ(gen(&a.ctx), 1);
        // The addresses are sure to differ only if the new key is allocated while the old one
        // still exists. Freeing the old key first could hand the same address back.
        EXPECT_NE(a.ctx.own_key, first);
        if (p521) {
            // The binding value is the same on both sides of one agreement.
            ASSERT_EQ(kdf_v2_binding(&a.ctx), 1);
            ASSERT_EQ(kdf_v2_binding(&b.ctx), 1);
            // a's own copy changed with the new pair; b still holds a's old point as its peer.
            std::memcpy(a.ctx.own_pub_copy, b.ctx.peer_pub, 133);
            // The shared secret still belongs to the first pair, so the values can match only once
            // a's first point is back in own_pub_copy. Then a hashes own before peer as the
            // server, b hashes peer before own as the client, and both feed in the same bytes.
            ASSERT_EQ(kdf_v2_binding(&a.ctx), 1);
            EXPECT_EQ(std::memcmp(a.ctx.binding, b.ctx.binding, 32), 0);
        }
    }
}

TEST(TvkKeyAgreement, BadArgumentsAndBadPoints) {
    platform::log::Capture quiet;
    Context c;
    // One byte more than the longest valid point, so length 134 can be passed without pointing
    // beyond the array. After the leading 04 everything is zero.
    uint8_t point[134] = {0x04};
    // Without an own key: -4 for the first form, a bad argument for the second.
    EXPECT_EQ(ecdh_shared_secret(&c.ctx, point, 65), -4);
    EXPECT_EQ(ecdh_shared_secret_b(&c.ctx, point, 65), 0);
    // From here on an own key exists, so the failures below come from the argument under test and
    // not from the missing key.
    ASSERT_EQ(ec_p256_generate(&c.ctx), 1);
    EXPECT_EQ(ecdh_shared_secret(&c.ctx, point, 0), 0);
    EXPECT_EQ(ecdh_shared_secret(&c.ctx, point, 134), 0);
    EXPECT_EQ(ecdh_shared_secret(&c.ctx, nullptr, 65), 0);
    EXPECT_EQ(ecdh_shared_secret(nullptr, point, 65), 0);
    EXPECT_EQ(ecdh_shared_secret_b(&c.ctx, point, 134), 0);
    EXPECT_EQ(ecdh_shared_secret_b(&c.ctx, nullptr, 65), 0);  // never copied from
    EXPECT_EQ(ecdh_shared_secret_b(&c.ctx, point, 133), -4);  // proceeds, does not decode
    // The two forms differ on an empty point: the first refuses it as a bad argument with 0, the
    // second goes on and fails at decoding with -4.
    EXPECT_EQ(ecdh_shared_secret_b(&c.ctx, point, 0), -4);
    // A point off the curve: -4, the secret unchanged, the received bytes kept.
    std::memset(c.ctx.shared_secret, 0x5A, sizeof c.ctx.shared_secret);
    // Byte 0 keeps its 04, so the point has the right form and length and fails because the
    // coordinates 1 to 64 do not lie on the curve.
    for (int i = 1; i < 65; ++i) point[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(ecdh_shared_secret(&c.ctx, point, 65), -4);
    EXPECT_EQ(Bytes(c.ctx.shared_secret, c.ctx.shared_secret + 66), Bytes(66, 0x5A));
    // The received bytes are stored before they are decoded, so peer_pub changes even when the
    // agreement fails. A caller must not take a filled peer_pub as a sign of success.
    EXPECT_EQ(std::memcmp(c.ctx.peer_pub, point, 65), 0);
    // Release clears; a second release is harmless; a null context is only logged.
    ec_key_release_p256(&c.ctx);
    EXPECT_EQ(c.ctx.own_key, nullptr);
    EXPECT_EQ(c.ctx.own_pub, nullptr);
    // The P-521 release meets a context already emptied by the P-256 one, and the destructor of c
    // releases it yet again.
    ec_key_release_p521(&c.ctx);
    ec_key_release(nullptr);
}

// Recomputes each derivation directly with OpenSSL. Inputs are joined with no lengths or
// separators, so order and width are all that define them, and changing either breaks agreement
// with the other side.
TEST(TvkKeyAgreement, DerivationsOverTheirInputs) {
    Context c;
    // The values run from 1 to 196 without wrapping, so all 66 bytes differ and a wrong offset or
    // length changes the result.
    for (int i = 0; i < 66; ++i) c.ctx.shared_secret[i] = static_cast<uint8_t>(i * 3 + 1);
    c.ctx.nonce_a[0] = 0xA1;  // server-side tag
    c.ctx.nonce_a[1] = 0xA2;
    c.ctx.nonce_b[0] = 0xB1;  // client-side tag
    c.ctx.nonce_b[1] = 0xB2;
    const std::string ids = c.server, idc = c.client;
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // The older derivations take the first 32 bytes of the secret, the newer ones all 66.
    const Bytes z32(c.ctx.shared_secret, c.ctx.shared_secret + 32),
        z66(c.ctx.shared_secret, c.ctx.shared_secret + 66);
    const Bytes ts = {0xA1, 0xA2}, tc = {0xB1, 0xB2};
    const Bytes bs(ids.begin(), ids.end()), bc(idc.begin(), idc.end());

    // First generation: the link key is PBKDF2 over Tc || Ts || IDc || IDs; the random salt is
    // not part of it.
    ASSERT_EQ(kdf_v1_link_key(&c.ctx), 1);
    // Client before server for both tags and names, without terminating zeros: 2 + 2 + 12 + 15 =
    // 31 bytes.
    const Bytes salt = cat({tc, ts, bc, bs});
    Bytes expected(32);
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(z32.data()), 32, salt.data(),
                      static_cast<int>(salt.size()), 1000, EVP_sha256(), 32, expected.data());
    EXPECT_EQ(Bytes(auth_link_key(&c.ctx), auth_link_key(&c.ctx) + 32), expected);
    // No particular value is expected in these 16 bytes, just that they no longer hold the initial
    // zeros.
    EXPECT_NE(Bytes(c.ctx.key_block, c.ctx.key_block + 16), Bytes(16, 0));

    Bytes d32(32), d64(64), ref32(32), ref64(64);
    ASSERT_EQ(kdf_v1_code_digest(&c.ctx, d32.data()), 1);
    // Here the server comes first, the reverse of the link key's order, although the same five
    // inputs are in use.
    const Bytes v1 = cat({z32, ts, tc, bs, bc});
    SHA256(v1.data(), v1.size(), ref32.data());
    EXPECT_EQ(d32, ref32);
    ASSERT_EQ(kdf_v2_code_digest(&c.ctx, d64.data()), 1);
    // The tags are absent: 66 + 15 + 12 = 93 bytes go into SHA-512.
    const Bytes v2 = cat({z66, bs, bc});
    SHA512(v2.data(), v2.size(), ref64.data());
    EXPECT_EQ(d64, ref64);

    // Binding: the server's point first, whatever the role.
    for (int i = 0; i < 133; ++i) {
        // One point counts up from 0 and the other down from 200, so swapping them changes the
        // digest.
        c.ctx.own_pub_copy[i] = static_cast<uint8_t>(i);
        c.ctx.peer_pub[i] = static_cast<uint8_t>(200 - i);
    }
    const Bytes own(c.ctx.own_pub_copy, c.ctx.own_pub_copy + 133), peer(c.ctx.peer_pub, c.ctx.peer_pub + 133);
    // The stored points stay the same while the role changes, so own and peer must trade places in
    // the input.
    for (uint32_t role : {AUTH_ROLE_SERVER, AUTH_ROLE_CLIENT}) {
        c.ctx.role = role;
        ASSERT_EQ(kdf_v2_binding(&c.ctx), 1);
        const Bytes in =
            role == AUTH_ROLE_SERVER ? cat({z66, own, peer, bc, bs}) : cat({z66, peer, own, bc, bs});
        unsigned int n = 0;
        // The secret is used twice: its first 32 bytes are the HMAC key, and all 66 open the
        // message.
        HMAC(EVP_sha256(), z32.data(), 32, in.data(), in.size(), ref32.data(), &n);
        EXPECT_EQ(Bytes(c.ctx.binding, c.ctx.binding + 32), ref32) << role;
    }
}

TEST(TvkKeyAgreement, IdentityChecksumsInTheLog) {
    platform::log::Capture capture;
    // CRC-32 over the text and its terminating zero byte.
    log_identity_crcs("S", "C");
    const auto lines = tvktest::console_lines(capture);
    ASSERT_EQ(lines.size(), 2u);
    // The zero is part of the checksummed data, so each one-letter identity counts as two bytes.
    const uint8_t c[] = {'C', 0}, s[] = {'S', 0};
    auto crc = [](const uint8_t* p, size_t n) {
        uint32_t v = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i) {
            v ^= p[i];
            // Bitwise CRC-32, kept apart from the code under test. When the low bit is 1, 0 - 1
            // wraps to 0xFFFFFFFF and the polynomial is applied; when it is 0 the mask is 0 and
            // the value is just shifted.
            for (int k = 0; k < 8; ++k) v = (v >> 1) ^ (0xEDB88320u & (0u - (v & 1)));
        }
        return ~v;
    };
    char expect_c[64], expect_s[64];
    // The checksum is padded to eight lower-case hex digits, so one with leading zeros keeps its
    // width.
    std::snprintf(expect_c, sizeof expect_c, "[TVK] TVK_I [zoder_v3] - c.identity.%08x", crc(c, 2));
    std::snprintf(expect_s, sizeof expect_s, "[TVK] TVK_I [zoder_v3] - s.identity.%08x", crc(s, 2));
    EXPECT_EQ(lines[0], expect_c);
    EXPECT_EQ(lines[1], expect_s);
}

}  // namespace
