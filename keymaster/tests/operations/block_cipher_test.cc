// AES and triple-DES operations: streamed in uneven pieces and checked against the library's
// one-shot ciphers in both directions, GCM tag hold-back and associated data, nonce and
// padding rules.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <string>
#include <vector>

#include "operations/km_cipher_cache.h"
#include "km_errors.h"
#include "params/km_tag_values.h"
#include "params/km_params.h"
#include "tests/support/km_operation_fixture.h"

namespace {

using kmtest::Bytes;
using kmtest::Param;
using kmtest::Params;
using kmtest::StepResult;
using kmtest::TestKey;
using kmtest::TestOperation;

// Runs each operation next to OpenSSL's own cipher on the same key bytes, IV and data, and
// compares the results. Raw key bytes and a parameter list make a test key; a test operation
// begins with it, takes input in pieces and finishes, while OneShot either opens what the
// operation sealed or prepares what it has to open. Keys and most nonces are random, but plaintext
// follows a fixed pattern. The last tests call the cache of keyed contexts directly. That cache is
// state shared between tests, so those that examine it clear it before and after.
Bytes random_bytes(size_t n) {
    Bytes b(n);
    RAND_bytes(b.data(), static_cast<int>(n));
    return b;
}

// Gives 3, 10, 17 and so on, modulo 256. As 7 is odd, no value repeats within 256 bytes, so a
// lost, doubled or shifted piece shows in a comparison.
Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

// The library's one-shot cipher: the independent side of every round trip.
struct OneShot {
    const EVP_CIPHER* cipher;
    // Turns on the library's PKCS7 padding. While it is off, CBC and ECB input must be whole
    // blocks or the final step fails.
    bool padding = false;
    // For GCM only; it stays empty for the other modes.
    Bytes aad = {};

    // The tag works in both directions: on GCM encryption the caller sizes it and it is filled, on
    // decryption it is the value to verify. Other modes leave it untouched. The result is false if
    // any library step fails, a wrong tag included.
    bool run(int enc, const Bytes& key, const Bytes& iv, const Bytes& in, Bytes* out, Bytes* tag) const {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        bool gcm = EVP_CIPHER_get_mode(cipher) == EVP_CIPH_GCM_MODE;
        // The 32 spare bytes hold the block that padding can add; the buffer is cut to the real
        // length at the end.
        out->assign(in.size() + 32, 0);
        int n = 0, m = 0;
        // Initialised in two steps because the GCM nonce length has to be set after the cipher is
        // chosen and before the nonce is given.
        bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, enc) == 1 &&
                  (!gcm || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1) &&
                  EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), enc) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, padding) == 1;
        // A null output marks the bytes as associated data. The count stored in n is overwritten
        // by the data update below, so it never adds to the output length.
        if (ok && !aad.empty()) ok = EVP_CipherUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1;
        ok = ok && EVP_CipherUpdate(ctx, out->data(), &n, in.data(), static_cast<int>(in.size())) == 1;
        // The final call does the comparison, so the expected tag must be in place before it.
        if (ok && gcm && !enc) {
            ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag->size()), tag->data()) == 1;
        }
        ok = ok && EVP_CipherFinal_ex(ctx, out->data() + n, &m) == 1;
        // The tag exists only once the final call has run.
        if (ok && gcm && enc) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag->size()), tag->data()) == 1;
        out->resize(static_cast<size_t>(n + m));
        EVP_CIPHER_CTX_free(ctx);
        return ok;
    }
};

Params aes_key(uint32_t mode, uint32_t padding = KM_PAD_NONE) {
    // The algorithm must stay first: the triple-DES tests overwrite element 0 to reuse this list.
    return {{KM_TAG_ALGORITHM, KM_ALGORITHM_AES},
            {KM_TAG_BLOCK_MODE, mode},
            {KM_TAG_PADDING, padding},
            {KM_TAG_CALLER_NONCE, 1},
            {KM_TAG_MIN_MAC_LENGTH, 96}};
}

// An empty nonce or a MAC length of 0 leaves the tag out altogether. Tests use this to let
// encryption draw its own nonce and to build requests that lack a required value.
Params cipher_params(uint32_t mode, uint32_t padding, const Bytes& nonce = {}, uint32_t mac_bits = 0) {
    Params p = {{KM_TAG_BLOCK_MODE, mode}, {KM_TAG_PADDING, padding}};
    if (!nonce.empty()) p.push_back({KM_TAG_NONCE, nonce});
    if (mac_bits) p.push_back({KM_TAG_MAC_LENGTH, mac_bits});
    return p;
}

class KmBlockCipher : public kmtest::OperationTest {};

TEST_F(KmBlockCipher, GcmEncryptionWithAssociatedDataInPiecesDecryptsWithTheLibrary) {
    Bytes key_bytes = random_bytes(32);
    TestKey key(key_bytes, aes_key(KM_MODE_GCM));
    TestOperation op;
    ASSERT_EQ(op.begin(key, KM_PURPOSE_ENCRYPT, cipher_params(KM_MODE_GCM, KM_PAD_NONE, {}, 128)), 0);
    Bytes nonce = op.param_bytes(KM_TAG_NONCE);
    ASSERT_EQ(nonce.size(), 12u) << "a nonce is drawn and returned";

    // Two uneven pieces, 5 and 11 bytes, so the operation has to carry associated data across
    // calls.
    Bytes aad1 = pattern(5), aad2 = pattern(11);
    EXPECT_EQ(op.update({}, &aad1).rc, 0);
    EXPECT_EQ(op.update({}, &aad2).rc, 0) << "associated data may come in several updates before input";
    Bytes plain = pattern(77);
    // The listed pieces cover 63 of the 77 bytes and cut across block borders; the size check
    // below shows that the rest was processed too.
    StepResult sealed = kmtest::stream(op, plain, {1, 17, 5, 40});
    ASSERT_EQ(sealed.rc, 0);
    ASSERT_EQ(sealed.out.size(), plain.size() + 16) << "the ciphertext, then the 16-byte tag";

    Bytes ciphertext(sealed.out.begin(), sealed.out.end() - 16);
    Bytes tag(sealed.out.end() - 16, sealed.out.end());
    // The library gets the associated data in one piece. Its tag check passes only if the
    // operation treated the two updates as one run of bytes.
    Bytes aad = aad1;
    aad.insert(aad.end(), aad2.begin(), aad2.end());
    Bytes opened;
    ASSERT_TRUE((OneShot{EVP_aes_256_gcm(), false, aad}.run(0, key_bytes, nonce, ciphertext, &opened, &tag)));
    EXPECT_EQ(opened, plain);
    EXPECT_FALSE(op.live()) << "finish ends the operation";
}

TEST_F(KmBlockCipher, GcmDecryptionHoldsBackTheTagAcrossUpdates) {
    Bytes key_bytes = random_bytes(16), nonce = random_bytes(12), plain = pattern(40), aad = pattern(9);
    Bytes ciphertext, tag(16);
    ASSERT_TRUE((OneShot{EVP_aes_128_gcm(), false, aad}.run(1, key_bytes, nonce, plain, &ciphertext, &tag)));
    Bytes sealed = ciphertext;
    sealed.insert(sealed.end(), tag.begin(), tag.end());  // 56 bytes

    TestKey key(key_bytes, aes_key(KM_MODE_GCM));
    TestOperation op;
    // The MAC length is in bits: 128 makes the operation hold back 16 bytes.
    ASSERT_EQ(op.begin(key, KM_PURPOSE_DECRYPT, cipher_params(KM_MODE_GCM, KM_PAD_NONE, nonce, 128)), 0);
    ASSERT_EQ(op.update({}, &aad).rc, 0);
    // Every update outputs the plaintext of all bytes but the last 16 seen so far.
    struct Step {
        size_t len;
        size_t out;
    } steps[] = {{7, 0}, {9, 0}, {20, 20}, {10, 10}};
    size_t at = 0;
    for (const Step& s : steps) {
        StepResult r = op.update(Bytes(sealed.begin() + at, sealed.begin() + at + s.len));
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.consumed, s.len);
        // The expected slice ends at received - 16 and starts s.out bytes earlier. For the third
        // step that is 36 - 16 = 20 back to 0. While 16 bytes or fewer have arrived, both ends are
        // 0 and the slice is empty.
        EXPECT_EQ(r.out, Bytes(plain.begin() + (at + s.len > 16 ? at + s.len - 16 - s.out : 0),
                               plain.begin() + (at + s.len > 16 ? at + s.len - 16 : 0)));
        at += s.len;
    }
    // The 16 bytes held so far are 10 of ciphertext and 6 of tag. These last 10 complete the tag,
    // so finish releases the final 10 bytes of plaintext.
    StepResult last = op.finish(Bytes(sealed.begin() + at, sealed.end()));
    ASSERT_EQ(last.rc, 0);
    EXPECT_EQ(last.out, Bytes(plain.begin() + 30, plain.end()));

    // Any changed tag bit fails the finish and ends the operation.
    sealed.back() ^= 0x01;
    TestOperation bad;
    ASSERT_EQ(bad.begin(key, KM_PURPOSE_DECRYPT, cipher_params(KM_MODE_GCM, KM_PAD_NONE, nonce, 128)), 0);
    ASSERT_EQ(bad.update({}, &aad).rc, 0);
    // Updates hand out plaintext before the tag has been checked, so a caller may rely on it only
    // after finish succeeds.
    EXPECT_EQ(kmtest::stream(bad, sealed, {30}).rc, KM_ERROR_VERIFICATION_FAILED);
    EXPECT_FALSE(bad.live());

    TestOperation short_input;
    ASSERT_EQ(short_input.begin(key, KM_PURPOSE_DECRYPT, cipher_params(KM_MODE_GCM, KM_PAD_NONE, nonce, 128)), 0);
    EXPECT_EQ(short_input.finish(Bytes(10, 0)).rc, KM_ERROR_VERIFICATION_FAILED) << "fewer bytes than a tag";
}

// For either tag length and any way of cutting the input, each update outputs exactly the
// plaintext of everything received but the last tag-length bytes, and finish verifies those.
TEST_F(KmBlockCipher, GcmDecryptionOutputsAllButTheHeldTagForAnyCut) {
    Bytes key_bytes = random_bytes(32), nonce = random_bytes(12), plain = pattern(70);
    TestKey key(key_bytes, aes_key(KM_MODE_GCM));
    const std::vector<std::vector<size_t>> cuts = {
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},  // one byte at a time past a tag
        {5, 3, 40, 2, 1, 11},  // short pieces after a long one
        {86},                  // the whole ciphertext and tag in one update
        {13, 13, 13},          // pieces shorter than a tag that cross it
    };
    // 12 bytes is the 96-bit minimum the test key sets, and 16 is the full tag. The sealed input
    // is 82 or 86 bytes long accordingly.
    for (size_t tag_len : {size_t{12}, size_t{16}}) {
        Bytes ciphertext, tag(tag_len);
        ASSERT_TRUE((OneShot{EVP_aes_256_gcm()}.run(1, key_bytes, nonce, plain, &ciphertext, &tag)));
        Bytes sealed = ciphertext;
        sealed.insert(sealed.end(), tag.begin(), tag.end());
        for (const auto& cut : cuts) {
            SCOPED_TRACE(testing::Message() << "tag " << tag_len << ", first piece " << cut[0]);
            TestOperation op;
            ASSERT_EQ(op.begin(key, KM_PURPOSE_DECRYPT, cipher_params(KM_MODE_GCM, KM_PAD_NONE, nonce,
                                                                        static_cast<uint32_t>(tag_len * 8))), 0);
            size_t at = 0;
            for (size_t piece : cut) {
                // Clips a piece to what is left. The 86-byte cut shrinks to 82 with the short tag,
                // and finish then gets no input and verifies held bytes alone.
                piece = std::min(piece, sealed.size() - at);
                StepResult r = op.update(Bytes(sealed.begin() + at, sealed.begin() + at + piece));
                ASSERT_EQ(r.rc, 0);
                // Plaintext released so far is received minus tag length, never below 0. For the
                // cut 5, 3, 40 with a 16-byte tag the third piece moves it from 0 to 48 - 16 = 32,
                // so that update must output 32 bytes.
                size_t before = at > tag_len ? at - tag_len : 0;
                at += piece;
                size_t after = at > tag_len ? at - tag_len : 0;
                EXPECT_EQ(r.out, Bytes(plain.begin() + before, plain.begin() + after)) << "after " << at << " bytes";
            }
            StepResult last = op.finish(Bytes(sealed.begin() + at, sealed.end()));
            ASSERT_EQ(last.rc, 0);
            // Finish owes whatever is still unreleased: 66 bytes after twenty single bytes with a
            // 16-byte tag, none when the whole input came in one update.
            EXPECT_EQ(last.out, Bytes(plain.begin() + (at > tag_len ? at - tag_len : 0), plain.end()));
        }
    }
}

TEST_F(KmBlockCipher, AssociatedDataAfterInputIsRefusedAndEndsTheOperation) {
    TestKey key(random_bytes(32), aes_key(KM_MODE_GCM));
    TestOperation op;
    ASSERT_EQ(op.begin(key, KM_PURPOSE_ENCRYPT, cipher_params(KM_MODE_GCM, KM_PAD_NONE, {}, 128)), 0);
    // Three bytes are less than a block, yet they already close the phase for associated data.
    ASSERT_EQ(op.update(pattern(3)).rc, 0);
    Bytes aad = pattern(4);
    EXPECT_EQ(op.update({}, &aad).rc, KM_ERROR_INVALID_TAG);
    EXPECT_FALSE(op.live()) << "a failed update drops the operation";
    // This input would have been fine before; the different error shows that no operation is left
    // to take it.
    EXPECT_EQ(op.update(pattern(3)).rc, KM_ERROR_UNKNOWN_ERROR);
}

struct RoundTrip {
    const char* name;
    uint32_t algorithm;
    // In bytes. For triple DES, 16 selects the two-key form and 24 the three-key form.
    size_t key_len;
    uint32_t mode;
    uint32_t padding;
    // The library's getter itself, called when the test runs.
    const EVP_CIPHER* (*cipher)();
    // Must be a multiple of the block size for CBC without padding, since finish refuses a partial
    // block there.
    size_t data_len;
    // Also the size of the nonce that begin is expected to return; 0 for ECB, which has none.
    size_t iv_len;
};

class KmBlockCipherRoundTrip : public kmtest::OperationTest, public ::testing::WithParamInterface<RoundTrip> {};

// Each direction is checked against the library rather than against the other one, so an error
// made the same way in both can't cancel out.
TEST_P(KmBlockCipherRoundTrip, StreamedBothWaysAgainstTheLibrary) {
    const RoundTrip& c = GetParam();
    Bytes key_bytes = random_bytes(c.key_len), plain = pattern(c.data_len);
    Params params = aes_key(c.mode, c.padding);
    params[0].number = c.algorithm;
    TestKey key(key_bytes, params);
    OneShot lib{c.cipher(), c.padding == KM_PAD_PKCS7};

    TestOperation enc;
    ASSERT_EQ(enc.begin(key, KM_PURPOSE_ENCRYPT, cipher_params(c.mode, c.padding)), 0);
    Bytes iv = enc.param_bytes(KM_TAG_NONCE);
    EXPECT_EQ(iv.size(), c.iv_len);
    // The pieces end at 3, 16 and 17 bytes: inside a block, on a border and just past it.
    StepResult sealed = kmtest::stream(enc, plain, {3, 13, 1});
    ASSERT_EQ(sealed.rc, 0);
    Bytes opened, no_tag;
    ASSERT_TRUE(lib.run(0, key_bytes, iv, sealed.out, &opened, &no_tag));
    EXPECT_EQ(opened, plain);

    // Keeps the decryption request free of a nonce in ECB, even if the size check above has
    // already failed.
    if (c.iv_len == 0) iv.clear();
    Bytes ciphertext;
    ASSERT_TRUE(lib.run(1, key_bytes, iv, plain, &ciphertext, &no_tag));
    TestOperation dec;
    // Decryption has to be given the IV, which works because the key parameters permit a caller's
    // nonce.
    ASSERT_EQ(dec.begin(key, KM_PURPOSE_DECRYPT, cipher_params(c.mode, c.padding, iv)), 0);
    StepResult back = kmtest::stream(dec, ciphertext, {5, 11});
    ASSERT_EQ(back.rc, 0);
    EXPECT_EQ(back.out, plain);
}

// Padded lengths (45, 33, 29 and 21) end inside a block, the CBC lengths without padding (64 and
// 40) are whole blocks, and CTR takes 53 and 70 as they are. EVP_des_ede3 is the library's ECB
// form of triple DES.
INSTANTIATE_TEST_SUITE_P(
    Modes, KmBlockCipherRoundTrip,
    ::testing::Values(RoundTrip{"Aes128CbcPkcs7", KM_ALGORITHM_AES, 16, KM_MODE_CBC, KM_PAD_PKCS7, EVP_aes_128_cbc, 45, 16},
                      RoundTrip{"Aes256CbcNoPadding", KM_ALGORITHM_AES, 32, KM_MODE_CBC, KM_PAD_NONE, EVP_aes_256_cbc, 64, 16},
                      RoundTrip{"Aes192Ctr", KM_ALGORITHM_AES, 24, KM_MODE_CTR, KM_PAD_NONE, EVP_aes_192_ctr, 53, 16},
                      RoundTrip{"Aes256Ctr", KM_ALGORITHM_AES, 32, KM_MODE_CTR, KM_PAD_NONE, EVP_aes_256_ctr, 70, 16},
                      RoundTrip{"Aes128EcbPkcs7", KM_ALGORITHM_AES, 16, KM_MODE_ECB, KM_PAD_PKCS7, EVP_aes_128_ecb, 33, 0},
                      RoundTrip{"TripleDes3KeyCbc", KM_ALGORITHM_TRIPLE_DES, 24, KM_MODE_CBC, KM_PAD_PKCS7, EVP_des_ede3_cbc, 29, 8},
                      RoundTrip{"TripleDes2KeyCbc", KM_ALGORITHM_TRIPLE_DES, 16, KM_MODE_CBC, KM_PAD_NONE, EVP_des_ede_cbc, 40, 8},
                      RoundTrip{"TripleDes3KeyEcb", KM_ALGORITHM_TRIPLE_DES, 24, KM_MODE_ECB, KM_PAD_PKCS7, EVP_des_ede3, 21, 0}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return info.param.name; });

TEST_F(KmBlockCipher, PaddingDecidesTheFinalBlock) {
    TestKey padded(random_bytes(16), aes_key(KM_MODE_CBC, KM_PAD_PKCS7));
    TestOperation op;
    ASSERT_EQ(op.begin(padded, KM_PURPOSE_ENCRYPT, cipher_params(KM_MODE_CBC, KM_PAD_PKCS7)), 0);
    // Nothing comes out, because 15 bytes don't fill a block.
    ASSERT_EQ(op.update(pattern(15)).out.size(), 0u);
    EXPECT_EQ(op.finish().out.size(), 16u) << "15 bytes pad to one block at finish";

    TestKey raw(random_bytes(16), aes_key(KM_MODE_CBC, KM_PAD_NONE));
    // The same object can begin again, as finish has ended its previous operation.
    ASSERT_EQ(op.begin(raw, KM_PURPOSE_ENCRYPT, cipher_params(KM_MODE_CBC, KM_PAD_NONE)), 0);
    // The update itself succeeds: more input could still complete the block, so only finish can
    // judge the length.
    ASSERT_EQ(op.update(pattern(15)).rc, 0);
    EXPECT_EQ(op.finish().rc, KM_ERROR_INVALID_INPUT_LENGTH) << "without padding, not a whole block";

    // A last block whose padding byte is 0 fails the padding check.
    Bytes key_bytes = random_bytes(16), iv = random_bytes(16), block(16, 0), ciphertext, no_tag;
    // Encrypted with padding off, so the zero bytes reach the last block as they are. PKCS7
    // padding bytes for AES run from 1 to 16, which makes 0 invalid on decryption.
    ASSERT_TRUE((OneShot{EVP_aes_128_cbc(), false}.run(1, key_bytes, iv, block, &ciphertext, &no_tag)));
    TestKey key(key_bytes, aes_key(KM_MODE_CBC, KM_PAD_PKCS7));
    ASSERT_EQ(op.begin(key, KM_PURPOSE_DECRYPT, cipher_params(KM_MODE_CBC, KM_PAD_PKCS7, iv)), 0);
    EXPECT_EQ(op.finish(ciphertext).rc, KM_ERROR_INVALID_ARGUMENT);
}

struct BeginCase {
    const char* what;
    uint32_t algorithm;
    size_t key_len;
    // Whether the key carries the tag that permits a nonce in an encryption request.
    bool caller_nonce;
    // The key's own lower limit in bits, separate from the lengths GCM supports at all.
    uint32_t min_mac;
    uint32_t purpose;
    Params begin;
    int expected;
};

// Each MAC case isolates one rule. Length 100 is above the key's minimum of 96 and still
// unsupported. For 88 the minimum is lowered to 88, so it can't be the reason. Length 96 is
// supported but below a minimum of 128, which gives a different error.
TEST_F(KmBlockCipher, BeginRefusesBadNoncesModesAndMacLengths) {
    const BeginCase cases[] = {
        {"CBC IV of 12 bytes", KM_ALGORITHM_AES, 16, true, 96, KM_PURPOSE_DECRYPT,
         cipher_params(KM_MODE_CBC, KM_PAD_NONE, Bytes(12, 1)), KM_ERROR_INVALID_NONCE},
        {"GCM nonce of 8 bytes", KM_ALGORITHM_AES, 16, true, 96, KM_PURPOSE_DECRYPT,
         cipher_params(KM_MODE_GCM, KM_PAD_NONE, Bytes(8, 1), 128), KM_ERROR_INVALID_NONCE},
        {"CBC decryption without IV", KM_ALGORITHM_AES, 16, true, 96, KM_PURPOSE_DECRYPT,
         cipher_params(KM_MODE_CBC, KM_PAD_NONE), KM_ERROR_INVALID_ARGUMENT},
        {"caller nonce not allowed", KM_ALGORITHM_AES, 16, false, 96, KM_PURPOSE_ENCRYPT,
         cipher_params(KM_MODE_CTR, KM_PAD_NONE, Bytes(16, 1)), KM_ERROR_CALLER_NONCE_PROHIBITED},
        {"3DES has no CTR", KM_ALGORITHM_TRIPLE_DES, 24, true, 96, KM_PURPOSE_ENCRYPT,
         cipher_params(KM_MODE_CTR, KM_PAD_NONE), KM_ERROR_UNKNOWN_ERROR},
        {"AES key of 20 bytes", KM_ALGORITHM_AES, 20, true, 96, KM_PURPOSE_ENCRYPT,
         cipher_params(KM_MODE_ECB, KM_PAD_NONE), KM_ERROR_UNKNOWN_ERROR},
        {"GCM MAC length 100", KM_ALGORITHM_AES, 16, true, 96, KM_PURPOSE_ENCRYPT,
         cipher_params(KM_MODE_GCM, KM_PAD_NONE, {}, 100), KM_ERROR_UNSUPPORTED_MAC_LENGTH},
        {"GCM MAC length 88", KM_ALGORITHM_AES, 16, true, 88, KM_PURPOSE_ENCRYPT,
         cipher_params(KM_MODE_GCM, KM_PAD_NONE, {}, 88), KM_ERROR_UNSUPPORTED_MAC_LENGTH},
        {"GCM MAC below the key's minimum", KM_ALGORITHM_AES, 16, true, 128, KM_PURPOSE_ENCRYPT,
         cipher_params(KM_MODE_GCM, KM_PAD_NONE, {}, 96), KM_ERROR_INVALID_MAC_LENGTH},
        {"GCM without MAC length", KM_ALGORITHM_AES, 16, true, 96, KM_PURPOSE_ENCRYPT,
         cipher_params(KM_MODE_GCM, KM_PAD_NONE), KM_ERROR_INVALID_KEY_BLOB},
        {"no padding requested", KM_ALGORITHM_AES, 16, true, 96, KM_PURPOSE_ENCRYPT,
         {{KM_TAG_BLOCK_MODE, KM_MODE_ECB}}, KM_ERROR_INVALID_KEY_BLOB},
    };
    for (const BeginCase& c : cases) {
        // These keys list no block mode or padding, so the refusals come from the request, the key
        // length, the nonce permission or the MAC minimum.
        Params params = {{KM_TAG_ALGORITHM, c.algorithm}, {KM_TAG_MIN_MAC_LENGTH, c.min_mac}};
        if (c.caller_nonce) params.push_back({KM_TAG_CALLER_NONCE, 1});
        TestKey key(random_bytes(c.key_len), params);
        TestOperation op;
        EXPECT_EQ(op.begin(key, c.purpose, c.begin), c.expected) << c.what;
        EXPECT_FALSE(op.live()) << c.what;
    }
}

// A key set up once is copied for the next operations with the same key bytes, cipher and
// direction. Every begin's results equal the library's, whether the context was set up anew or
// copied, with two keys of each cipher in turn: a context copied for the wrong key, cipher or
// direction (a CBC decryption needs another key schedule than an encryption) would differ.
TEST_F(KmBlockCipher, KeptKeySetUpsGiveTheLibrarysResults) {
    // Starts empty, so the first use of each key and direction has to set a context up.
    km_cipher_cache_clear();
    // 48 bytes are whole blocks for both AES and triple DES, so one length serves every mode,
    // padded or not.
    const RoundTrip cases[] = {
        {"AES-256-GCM", KM_ALGORITHM_AES, 32, KM_MODE_GCM, KM_PAD_NONE, EVP_aes_256_gcm, 48, 12},
        {"AES-128-GCM", KM_ALGORITHM_AES, 16, KM_MODE_GCM, KM_PAD_NONE, EVP_aes_128_gcm, 48, 12},
        {"AES-128-CBC", KM_ALGORITHM_AES, 16, KM_MODE_CBC, KM_PAD_PKCS7, EVP_aes_128_cbc, 48, 16},
        {"AES-192-CTR", KM_ALGORITHM_AES, 24, KM_MODE_CTR, KM_PAD_NONE, EVP_aes_192_ctr, 48, 16},
        {"AES-256-ECB", KM_ALGORITHM_AES, 32, KM_MODE_ECB, KM_PAD_PKCS7, EVP_aes_256_ecb, 48, 0},
        {"3DES-CBC", KM_ALGORITHM_TRIPLE_DES, 24, KM_MODE_CBC, KM_PAD_NONE, EVP_des_ede3_cbc, 48, 8},
    };
    const Bytes aad = pattern(7);
    for (const RoundTrip& c : cases) {
        const Bytes plain = pattern(c.data_len);
        bool gcm = c.mode == KM_MODE_GCM;
        OneShot lib{c.cipher(), c.padding == KM_PAD_PKCS7, gcm ? aad : Bytes{}};
        Params params = aes_key(c.mode, c.padding);
        params[0].number = c.algorithm;
        Bytes key_bytes[2] = {random_bytes(c.key_len), random_bytes(c.key_len)};
        // The first round fills the cache and later rounds can copy from it. Taking the two keys
        // in turn means the context used just before belongs to the other key.
        for (int round = 0; round < 3; round++) {
            for (int k = 0; k < 2; k++) {
                std::string what = std::string(c.name) + " key " + std::to_string(k) + " round " + std::to_string(round);
                TestKey key(key_bytes[k], params);
                // A fresh IV for each pass: a copied context that kept the IV of an earlier
                // operation would give different output.
                Bytes iv = random_bytes(c.iv_len), sealed, tag(16);
                ASSERT_TRUE(lib.run(1, key_bytes[k], iv, plain, &sealed, &tag)) << what;
                if (gcm) sealed.insert(sealed.end(), tag.begin(), tag.end());
                uint32_t mac = gcm ? 128 : 0;

                TestOperation enc;
                // The IV is supplied here rather than drawn, which makes the ciphertext
                // predictable and lets it be compared byte for byte, tag included.
                ASSERT_EQ(enc.begin(key, KM_PURPOSE_ENCRYPT, cipher_params(c.mode, c.padding, iv, mac)), 0) << what;
                if (gcm) {
                    ASSERT_EQ(enc.update({}, &aad).rc, 0) << what;
                }
                StepResult out = kmtest::stream(enc, plain, {5, 20});
                ASSERT_EQ(out.rc, 0) << what;
                EXPECT_EQ(out.out, sealed) << what;

                TestOperation dec;
                ASSERT_EQ(dec.begin(key, KM_PURPOSE_DECRYPT, cipher_params(c.mode, c.padding, iv, mac)), 0) << what;
                if (gcm) {
                    ASSERT_EQ(dec.update({}, &aad).rc, 0) << what;
                }
                StepResult back = kmtest::stream(dec, sealed, {9});
                ASSERT_EQ(back.rc, 0) << what;
                EXPECT_EQ(back.out, plain) << what;
            }
        }
    }
    km_cipher_cache_clear();
}

// Contexts are kept per key bytes, cipher and direction; the one used longest ago makes room,
// and a clear drops them all.
TEST(KmCipherCache, KeepsContextsPerKeyCipherAndDirection) {
    km_cipher_cache_clear();
    // One key more than there are slots, so the last add has to push one out.
    std::vector<Bytes> keys(KM_CIPHER_CACHE_SIZE + 1);
    for (size_t i = 0; i < keys.size(); i++) keys[i] = Bytes(16, static_cast<uint8_t>(i));
    const EVP_CIPHER* ecb = EVP_aes_128_ecb();
    EVP_CIPHER_CTX* set_up = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* copy = EVP_CIPHER_CTX_new();
    ASSERT_TRUE(set_up && copy);
    // The same context is keyed anew for every add, so the cache has to store a copy; holding the
    // pointer would leave all entries with the last key.
    auto add = [&](const Bytes& key) {
        ASSERT_EQ(EVP_CipherInit_ex(set_up, ecb, nullptr, key.data(), nullptr, 1), 1);
        km_cipher_cache_add(key.data(), key.size(), ecb, 1, set_up);
    };
    // A hit loads the found context into copy and also counts as a use, which changes what is
    // pushed out next.
    auto kept = [&](const Bytes& key, const EVP_CIPHER* cipher, int enc) {
        return km_cipher_cache_copy(key.data(), key.size(), cipher, enc, copy);
    };

    EXPECT_FALSE(kept(keys[0], ecb, 1)) << "nothing kept yet";
    for (size_t i = 0; i < KM_CIPHER_CACHE_SIZE; i++) add(keys[i]);
    ASSERT_TRUE(kept(keys[0], ecb, 1));  // the oldest becomes the newest
    Bytes block(16, 9), sealed, no_tag;
    ASSERT_TRUE((OneShot{ecb}.run(1, keys[0], {}, block, &sealed, &no_tag)));
    uint8_t got[16];
    int n = 0;
    ASSERT_EQ(EVP_CipherUpdate(copy, got, &n, block.data(), 16), 1);
    EXPECT_EQ(Bytes(got, got + 16), sealed) << "the copy encrypts with the key it was set up with";
    EXPECT_FALSE(kept(keys[0], ecb, 0)) << "the other direction";
    EXPECT_FALSE(kept(keys[0], EVP_aes_128_cbc(), 1)) << "another cipher";
    // The first 15 bytes equal those of a kept key, so the length has to be part of the match.
    EXPECT_FALSE(kept(Bytes(keys[0].begin(), keys[0].end() - 1), ecb, 1)) << "a shorter key";
    Bytes too_long(KM_CIPHER_CACHE_MAX_KEY + 1, 0);
    // The key set in set_up doesn't matter here, as the add must be turned down for the length
    // alone.
    km_cipher_cache_add(too_long.data(), too_long.size(), ecb, 1, set_up);
    EXPECT_FALSE(kept(too_long, ecb, 1)) << "a key longer than a slot is not kept";

    add(keys[KM_CIPHER_CACHE_SIZE]);  // pushes out keys[1], used longest ago
    // These lookups change the order of use but add nothing, so they can't push a context out
    // while the loop runs. Key 0 is still there because of its lookup before the add.
    for (size_t i = 0; i < keys.size(); i++) EXPECT_EQ(kept(keys[i], ecb, 1), i != 1) << "key " << i;
    km_cipher_cache_clear();
    for (size_t i = 0; i < keys.size(); i++) EXPECT_FALSE(kept(keys[i], ecb, 1)) << "cleared, key " << i;
    EVP_CIPHER_CTX_free(copy);
    EVP_CIPHER_CTX_free(set_up);
}

// The context found last is looked at first. Lookups that turn between keys and directions must
// still each get the context of their own key and direction, never the one used just before.
TEST(KmCipherCache, EveryLookupGetsItsOwnKeyWhicheverWasUsedLast) {
    km_cipher_cache_clear();
    const EVP_CIPHER* ecb = EVP_aes_128_ecb();
    const Bytes keys[3] = {Bytes(16, 0xA1), Bytes(16, 0xB2), Bytes(16, 0xC3)};
    EVP_CIPHER_CTX* set_up = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* copy = EVP_CIPHER_CTX_new();
    ASSERT_TRUE(set_up && copy);
    // Three keys in two directions make six contexts, and every lookup below expects a hit, so the
    // cache must have at least six slots.
    for (const Bytes& key : keys) {
        for (int enc = 0; enc <= 1; enc++) {
            ASSERT_EQ(EVP_CipherInit_ex(set_up, ecb, nullptr, key.data(), nullptr, enc), 1);
            // With padding on, a decrypting context holds back the last whole block until the
            // final call, and the single update below would return 0 bytes instead of 16.
            ASSERT_EQ(EVP_CIPHER_CTX_set_padding(set_up, 0), 1);
            km_cipher_cache_add(key.data(), key.size(), ecb, enc, set_up);
        }
    }
    const Bytes block(16, 0x5A);
    struct Lookup {
        int key;
        int enc;
    };
    // Covers a repeat of the same entry, a change of key in one direction, a change of direction
    // under one key, and a return to an entry used earlier.
    const Lookup lookups[] = {{2, 1}, {2, 1}, {0, 1}, {2, 1}, {2, 0}, {1, 0}, {1, 1}, {0, 0}, {0, 0}, {2, 1}};
    for (const Lookup& l : lookups) {
        std::string what = "key " + std::to_string(l.key) + (l.enc ? " encrypting" : " decrypting");
        ASSERT_TRUE(km_cipher_cache_copy(keys[l.key].data(), 16, ecb, l.enc, copy)) << what;
        Bytes expected, no_tag;
        // Any 16 bytes are valid ECB input without padding, so the same block serves for
        // decryption as well.
        ASSERT_TRUE((OneShot{ecb}.run(l.enc, keys[l.key], {}, block, &expected, &no_tag))) << what;
        uint8_t got[16];
        int n = 0;
        ASSERT_EQ(EVP_CipherUpdate(copy, got, &n, block.data(), 16), 1) << what;
        ASSERT_EQ(n, 16) << what;
        EXPECT_EQ(Bytes(got, got + 16), Bytes(expected.begin(), expected.begin() + 16)) << what;
        // Asked right after a hit on this key and direction, so a shortcut that compared only
        // those two would wrongly answer yes.
        EXPECT_FALSE(km_cipher_cache_copy(keys[l.key].data(), 16, EVP_aes_128_cbc(), l.enc, copy))
            << what << ": the same key bytes under another cipher";
    }
    km_cipher_cache_clear();
    // Key 2 encrypting was the last context found, so the clear has to forget the one looked at
    // first as well.
    EXPECT_FALSE(km_cipher_cache_copy(keys[2].data(), 16, ecb, 1, copy)) << "cleared";
    EVP_CIPHER_CTX_free(copy);
    EVP_CIPHER_CTX_free(set_up);
}

}  // namespace
