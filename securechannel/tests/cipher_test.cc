// securechannel: cipher primitives and streams: the encrypt-then-MAC halves against one-shot
// GCM, streams in uneven pieces against one-shot, the refusals and the stream life (release on
// final and on failure, an init over an active stream, release when the store drops a record).
#include "core/crypto/cipher.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <platform/log_capture.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/base/op_record.h"
#include "core/crypto/digest.h"
#include "core/store/opstore.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A zero n returns an empty vector without calling RAND_bytes, because data() of an empty vector
// may be null.
Bytes random_bytes(size_t n) {
    Bytes b(n);
    if (n) RAND_bytes(b.data(), static_cast<int>(n));
    return b;
}

// gtest builds a new fixture for each test, so key, IV and record are fresh and no stream passes
// from one test to the next. Log output is held in quiet_ while the test runs, because many cases
// fail on purpose.
class TvkCipher : public ::testing::Test {
protected:
    // Runs even when a fatal ASSERT leaves the test body early, so a stream still open in op_ is
    // released here rather than by each test.
    void TearDown() override { op_stream_release(&op_); }
    platform::log::Capture quiet_;
    // Value-initialised, so the context pointers start null. That is the "no stream" state which
    // the tests compare against and which an init has to find.
    op_record op_{};
    Bytes key_ = random_bytes(32);
    // Sixteen bytes serve both uses in these tests: one AES block as the CBC IV, and a GCM IV
    // longer than the usual 12 bytes, from which GCM derives its counter block by GHASH.
    Bytes iv_ = random_bytes(16);
};

// Pieces of uneven sizes that add up to n.
std::vector<size_t> pieces(size_t n) {
    // For n = 300 two full rounds of the table give 214, then 1, 15, 17 and 3 reach 250, and the
    // last piece is cut from 64 to 50. For n = 0 the result is empty, so a caller that uses back()
    // needs n > 0.
    std::vector<size_t> out;
    // The running totals 1, 16, 33, 36, 100, 107 fall both on and off the 16-byte block boundary,
    // so a stream has to carry a part-used block from one update to the next.
    const size_t sizes[] = {1, 15, 17, 3, 64, 7};
    for (size_t i = 0, done = 0; done < n; ++i) {
        size_t take = std::min(sizes[i % 6], n - done);
        out.push_back(take);
        done += take;
    }
    return out;
}

// The GCM tag is computed beside the ciphertext and does not change it, so both encryption calls
// must give the same first n bytes under the same key and IV.
TEST_F(TvkCipher, EncryptThenMacHalvesEqualOneShotGcmWithoutTag) {
    // Less than a block, exactly one block, two blocks and a byte, and 8192, the longest input
    // accepted.
    for (size_t n : {1u, 16u, 33u, 8192u}) {
        Bytes plain = random_bytes(n);
        Bytes etm(n), gcm(n + 16), back(n);
        ASSERT_EQ(crypt_aes256_gcm_encrypt(etm.data(), plain.data(), static_cast<uint32_t>(n), iv_.data(),
                                           key_.data()),
                  1);
        // Passed by pointer and overwritten with the output length, so it is set anew for each
        // size.
        uint32_t len = static_cast<uint32_t>(n);
        ASSERT_EQ(
            crypt_aes_gcm_encrypt(gcm.data(), plain.data(), &len, iv_.data(), key_.data(), 256, nullptr, 0),
            1);
        EXPECT_EQ(etm, Bytes(gcm.begin(), gcm.begin() + static_cast<long>(n)));
        // The argument order turns round here: the encrypt call takes output then input, this one
        // takes input then output.
        ASSERT_EQ(crypt_aes256_gcm_ctr_decrypt(etm.data(), back.data(), static_cast<uint32_t>(n), iv_.data(),
                                               key_.data()),
                  1);
        EXPECT_EQ(back, plain);
    }
    // Both buffers really hold 8193 bytes, so the calls below are refused for their length alone
    // and the pointers stay valid for it.
    Bytes big(8193), out(8193);
    EXPECT_EQ(crypt_aes256_gcm_encrypt(out.data(), big.data(), 8193, iv_.data(), key_.data()), 0);
    EXPECT_EQ(crypt_aes256_gcm_ctr_decrypt(big.data(), out.data(), 8193, iv_.data(), key_.data()), 0);
}

TEST_F(TvkCipher, StreamsInUnevenPiecesEqualOneShot) {
    // 300 bytes are 18 blocks and 12 bytes, so the message ends in a partial block.
    const Bytes plain = random_bytes(300);
    const Bytes aad = random_bytes(64);
    Bytes sealed(plain.size() + 16);
    uint32_t len = static_cast<uint32_t>(plain.size());
    ASSERT_EQ(crypt_aes_gcm_encrypt(sealed.data(), plain.data(), &len, iv_.data(), key_.data(), 256,
                                    aad.data(), 64),
              1);

    // Encryption: updates, then the tagged final.
    Bytes streamed(plain.size() + 16);
    ASSERT_EQ(crypt_gcm_stream_encrypt_init(&op_, iv_.data(), key_.data(), aad.data(), 64), 1);
    auto parts = pieces(plain.size());
    size_t at = 0;
    // Stops before the last piece, which the final call must take. The step adds parts[i] to the
    // offset before it increments i; swapped, it would add the size of the following piece. The
    // loop ends with at = 250.
    for (size_t i = 0; i + 1 < parts.size(); at += parts[i], ++i) {
        ASSERT_EQ(crypt_gcm_stream_encrypt_update(&op_, streamed.data() + at, plain.data() + at,
                                                  static_cast<uint32_t>(parts[i])),
                  1);
    }
    // The final call takes the remaining 50 bytes and also writes the 16-byte tag behind them: 250
    // + 50 + 16 = 316, the size of the buffer.
    ASSERT_EQ(crypt_gcm_stream_encrypt_final(&op_, streamed.data() + at, plain.data() + at,
                                             static_cast<uint32_t>(parts.back())),
              1);
    EXPECT_EQ(op_.cipher_ctx, nullptr);
    EXPECT_EQ(streamed, sealed);

    // GCM decryption (mode 20): updates, then the final with the tag.
    Bytes back(plain.size());
    // The same record can be used again because the encrypting final has released its context.
    ASSERT_EQ(crypt_stream_decrypt_init(&op_, CRYPT_MODE_GCM256, iv_.data(), key_.data(), aad.data(), 64), 1);
    ASSERT_EQ(crypt_stream_decrypt_update(&op_, sealed.data(), back.data(), 100), 1);
    // The length given to this final includes the tag: 216 is 200 bytes of ciphertext plus 16 of
    // tag. Only 200 bytes of plaintext are written, which fills back exactly.
    ASSERT_EQ(crypt_stream_decrypt_final(&op_, sealed.data() + 100, back.data() + 100, 216), 1);
    EXPECT_EQ(back, plain);
    EXPECT_EQ(op_.cipher_ctx, nullptr);

    // Encrypt-then-MAC: untagged GCM stream, decrypted in CTR mode 10.
    Bytes etm(plain.size());
    // No AAD here, since it would change only the tag and this stream ends without one.
    ASSERT_EQ(crypt_gcm_stream_encrypt_init(&op_, iv_.data(), key_.data(), nullptr, 0), 1);
    // Seven bytes leave a block part used, so the final with its 293 bytes starts in the middle of
    // the key stream block.
    ASSERT_EQ(crypt_gcm_stream_encrypt_update(&op_, etm.data(), plain.data(), 7), 1);
    ASSERT_EQ(crypt_gcm_stream_encrypt_final_untagged(&op_, etm.data() + 7, plain.data() + 7, 293), 1);
    Bytes one_shot(plain.size());
    ASSERT_EQ(crypt_aes256_gcm_encrypt(one_shot.data(), plain.data(), 300, iv_.data(), key_.data()), 1);
    EXPECT_EQ(etm, one_shot);
    // back still holds the plaintext from the GCM decryption, so without this the comparison below
    // would pass even if nothing were written.
    std::fill(back.begin(), back.end(), 0);
    ASSERT_EQ(
        crypt_stream_decrypt_init(&op_, CRYPT_MODE_CTR256_FROM_GCM, iv_.data(), key_.data(), nullptr, 0), 1);
    // 250 is 15 blocks and 10 bytes, so the counter stream must resume inside a block for the last
    // 50 bytes.
    ASSERT_EQ(crypt_stream_decrypt_update(&op_, etm.data(), back.data(), 250), 1);
    ASSERT_EQ(crypt_stream_decrypt_final_untagged(&op_, etm.data() + 250, back.data() + 250, 50), 1);
    EXPECT_EQ(back, plain);

    // 128-bit modes: CTR from the 128-bit pre-counter inverts AES-128-GCM.
    Bytes key16(key_.begin(), key_.begin() + 16);
    // The earlier one-shot call left the sealed length in len, so it has to be set again. The new
    // message takes 40 + 16 = 56 bytes at the front of sealed.
    len = 40;
    ASSERT_EQ(
        crypt_aes_gcm_encrypt(sealed.data(), plain.data(), &len, iv_.data(), key16.data(), 128, nullptr, 0),
        1);
    ASSERT_EQ(
        crypt_stream_decrypt_init(&op_, CRYPT_MODE_CTR128_FROM_GCM, iv_.data(), key16.data(), nullptr, 0), 1);
    ASSERT_EQ(crypt_stream_decrypt_final_untagged(&op_, sealed.data(), back.data(), 40), 1);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 40), Bytes(plain.begin(), plain.begin() + 40));
    ASSERT_EQ(crypt_stream_decrypt_init(&op_, CRYPT_MODE_GCM128, iv_.data(), key16.data(), nullptr, 0), 1);
    // 56 covers the 40 ciphertext bytes and the tag; a return of 1 means that the tag matched.
    ASSERT_EQ(crypt_stream_decrypt_final(&op_, sealed.data(), back.data(), 56), 1);
}

TEST_F(TvkCipher, HmacStreamEqualsOneShotAndRefusalsKeepItActive) {
    const Bytes data = random_bytes(500);
    Bytes one(64), streamed(64);
    ASSERT_EQ(crypt_hmac_sha512(key_.data(), data.data(), 500, one.data()), 1);
    // Init already absorbs data: the 16 bytes here, 300 in the update and 184 in the final make up
    // the 500 of the one-shot call.
    ASSERT_EQ(crypt_hmac_sha512_init(&op_.hmac_state, key_.data(), data.data(), 16), 1);
    ASSERT_EQ(crypt_hmac_sha512_update(&op_.hmac_state, data.data() + 16, 300), 1);
    // A zero-length final is refused and leaves the stream active.
    EXPECT_EQ(crypt_hmac_sha512_final(&op_.hmac_state, data.data(), 0, streamed.data()), 0);
    EXPECT_NE(op_.hmac_state, nullptr);
    // Continues at 316, right after the update, since the refused final added nothing to the MAC.
    ASSERT_EQ(crypt_hmac_sha512_final(&op_.hmac_state, data.data() + 316, 184, streamed.data()), 1);
    EXPECT_EQ(streamed, one);
    EXPECT_EQ(op_.hmac_state, nullptr);
    // The successful final left the state null, so an update has no stream to feed and gives 0.
    EXPECT_EQ(crypt_hmac_sha512_update(&op_.hmac_state, data.data(), 4), 0);
    EXPECT_EQ(crypt_hmac_sha512_init(&op_.hmac_state, key_.data(), data.data(), 0), 0);
    // A new init over an active stream replaces it (the old context is freed: no leak).
    ASSERT_EQ(crypt_hmac_sha512_init(&op_.hmac_state, key_.data(), data.data(), 8), 1);
    ASSERT_EQ(crypt_hmac_sha512_init(&op_.hmac_state, key_.data(), data.data(), 500), 1);
    // The stream opened above is active at this point, so the 0 below comes from the length and
    // not from a missing stream.
    Bytes big(8193);
    EXPECT_EQ(crypt_hmac_sha512_final(&op_.hmac_state, big.data(), 8193, streamed.data()), 0);
}

// The refusals and failures of the primitives, one row each. Rows run in order on one record,
// so a row may rely on the stream state the rows before it left.
TEST_F(TvkCipher, EdgeCases) {
    Bytes buf(64, 0x11), out(64);
    const Bytes aad = random_bytes(10);
    Bytes tag(16);
    uint32_t len = 0;
    // Sealing zero bytes writes just the tag, and len goes from 0 to 16. The rows use this tag to
    // check AAD that comes without any ciphertext.
    ASSERT_EQ(
        crypt_aes_gcm_encrypt(tag.data(), buf.data(), &len, iv_.data(), key_.data(), 256, aad.data(), 10), 1);
    ASSERT_EQ(len, 16u);
    const uint8_t* iv = iv_.data();
    const uint8_t* key = key_.data();
    struct Row {
        const char* name;
        // Stored as a callable so that nothing runs while the table is built; the loop makes the
        // calls one by one in row order.
        std::function<int()> call;
        int expected;
        // Tells whether op_.cipher_ctx must be non-null after the row, which separates refusals
        // that keep a stream from failures that release it.
        bool stream_active_after;
    };
    // One-shot GCM with the given input length, key size and AAD.
    auto decrypt = [&](const Bytes& in, uint32_t n, uint32_t bits, uint32_t aad_len) {
        len = n;
        return crypt_aes_gcm_decrypt(in.data(), out.data(), &len, iv, key, bits, aad.data(), aad_len);
    };
    auto encrypt = [&](uint32_t n, uint32_t bits) {
        len = n;
        return crypt_aes_gcm_encrypt(out.data(), buf.data(), &len, iv, key, bits, nullptr, 0);
    };
    // Do not reorder the stream rows. Those marked "no stream" need a null context, "decrypt init"
    // opens one, the two short finals must leave it open, and the failed update closes it, so the
    // same update then gives 0 instead of -202.
    const Row rows[] = {
        {"gcm decrypt of 15 bytes", [&] { return decrypt(buf, 15, 256, 0); }, 0, false},
        {"bare tag matching the aad", [&] { return decrypt(tag, 16, 256, 10); }, 1, false},
        {"bare tag, other aad", [&] { return decrypt(tag, 16, 256, 9); }, -203, false},
        {"gcm encrypt, key size 192", [&] { return encrypt(8, 192); }, -42, false},
        {"gcm decrypt, key size 192", [&] { return decrypt(buf, 32, 192, 0); }, -42, false},
        {"decrypt mode 12", [&] { return crypt_stream_decrypt_init(&op_, 12, iv, key, nullptr, 0); }, -42,
         false},
        {"decrypt init without iv",
         [&] { return crypt_stream_decrypt_init(&op_, CRYPT_MODE_GCM256, nullptr, key, nullptr, 0); }, 0,
         false},
        {"encrypt update, no stream",
         [&] { return crypt_gcm_stream_encrypt_update(&op_, out.data(), buf.data(), 4); }, 0, false},
        {"decrypt update, no stream",
         [&] { return crypt_stream_decrypt_update(&op_, buf.data(), out.data(), 4); }, 0, false},
        {"decrypt final, no stream",
         [&] { return crypt_stream_decrypt_final(&op_, buf.data(), out.data(), 16); }, 0, false},
        {"decrypt init",
         [&] { return crypt_stream_decrypt_init(&op_, CRYPT_MODE_GCM256, iv, key, nullptr, 0); }, 1, true},
        {"decrypt final of 15 bytes keeps the stream",
         [&] { return crypt_stream_decrypt_final(&op_, buf.data(), out.data(), 15); }, 0, true},
        {"untagged final of 0 bytes keeps the stream",
         [&] { return crypt_stream_decrypt_final_untagged(&op_, buf.data(), out.data(), 0); }, 0, true},
        // An encryption step on a context set up to decrypt, which the library refuses: the
        // failed update releases the stream and wipes its output.
        {"failed update releases",
         [&] { return crypt_gcm_stream_encrypt_update(&op_, out.data(), buf.data(), 16); }, -202, false},
        {"update after a failed update",
         [&] { return crypt_gcm_stream_encrypt_update(&op_, out.data(), buf.data(), 16); }, 0, false},
        {"cbc of a partial block",
         [&] { return crypt_aes_cbc_encrypt(out.data(), buf.data(), 15, iv_.data(), key); }, 0, false},
        {"cbc of nothing", [&] { return crypt_aes_cbc_decrypt(buf.data(), out.data(), 0, iv_.data(), key); },
         0, false},
    };
    for (const auto& r : rows) {
        // Refilled with a non-zero value before each row, so zeros found afterwards were written
        // by that row.
        std::fill(out.begin(), out.end(), 0xEE);
        EXPECT_EQ(r.call(), r.expected) << r.name;
        EXPECT_EQ(op_.cipher_ctx != nullptr, r.stream_active_after) << r.name;
        if (std::string(r.name) == "failed update releases") {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), Bytes(16, 0));
        }
    }
}

TEST_F(TvkCipher, GcmTagMismatchWipesOnlyThePlaintext) {
    const Bytes plain = random_bytes(64);
    Bytes sealed(80);
    uint32_t len = 64;
    ASSERT_EQ(
        crypt_aes_gcm_encrypt(sealed.data(), plain.data(), &len, iv_.data(), key_.data(), 128, nullptr, 0),
        1);
    // Byte 70 lies in the tag, which takes bytes 64 to 79, so the ciphertext is intact and the tag
    // check alone fails.
    sealed[70] ^= 1;
    // Exactly room for the plaintext: a wipe of the input length would run past it.
    std::array<uint8_t, 64 + 16> room{};
    room.fill(0xCC);
    len = 80;
    EXPECT_EQ(
        crypt_aes_gcm_decrypt(sealed.data(), room.data(), &len, iv_.data(), key_.data(), 128, nullptr, 0),
        -203);
    // Even on a mismatch len is changed from the input length 80 to the plaintext length 64.
    EXPECT_EQ(len, 64u);
    EXPECT_EQ(Bytes(room.begin(), room.begin() + 64), Bytes(64, 0));
    EXPECT_EQ(Bytes(room.begin() + 64, room.end()), Bytes(16, 0xCC));
    // The streaming final too.
    room.fill(0xCC);
    ASSERT_EQ(crypt_stream_decrypt_init(&op_, CRYPT_MODE_GCM128, iv_.data(), key_.data(), nullptr, 0), 1);
    EXPECT_EQ(crypt_stream_decrypt_final(&op_, sealed.data(), room.data(), 80), -203);
    EXPECT_EQ(Bytes(room.begin(), room.begin() + 64), Bytes(64, 0));
    EXPECT_EQ(Bytes(room.begin() + 64, room.end()), Bytes(16, 0xCC));
    EXPECT_EQ(op_.cipher_ctx, nullptr);
}

TEST_F(TvkCipher, CbcRoundTripAndUnpad) {
    const Bytes plain = random_bytes(48);
    // A local copy of the IV, because the CBC calls change it in place and decryption has to start
    // from the original in iv_.
    Bytes iv = iv_, cipher(48), back(48);
    ASSERT_EQ(crypt_aes_cbc_encrypt(cipher.data(), plain.data(), 48, iv.data(), key_.data()), 1);
    // The IV becomes the last ciphertext block, so a next message chains on.
    EXPECT_EQ(iv, Bytes(cipher.end() - 16, cipher.end()));
    iv = iv_;
    ASSERT_EQ(crypt_aes_cbc_decrypt(cipher.data(), back.data(), 48, iv.data(), key_.data()), 1);
    EXPECT_EQ(back, plain);

    Bytes padded(32, 0x77);
    // The last byte gives the padding length, so the result is 32 - 5 = 27, although the other
    // padding bytes are 0x77 and not 5.
    padded[31] = 5;
    EXPECT_EQ(crypt_pkcs7_unpad(padded.data(), 32), 27u);  // the bytes before it are not examined
    // More padding than the 32 bytes of data is refused with length 0.
    padded[31] = 33;
    EXPECT_EQ(crypt_pkcs7_unpad(padded.data(), 32), 0u);
    EXPECT_EQ(crypt_pkcs7_unpad(nullptr, 32), 0u);
}

TEST_F(TvkCipher, StoreReleasesStreamsOfARemovedChannel) {
    // Zeroed apart from the handle, so the operation area starts with null contexts and an init
    // finds no old stream to replace.
    std::array<uint8_t, OPSTORE_RECORD_SIZE> channel{};
    const int32_t handle = 4242;
    std::memcpy(channel.data() + OPSTORE_HANDLE_OFFSET, &handle, sizeof handle);
    ASSERT_EQ(opstore_add(channel.data()), 1);
    uint8_t* stored = nullptr;
    ASSERT_EQ(opstore_find(handle, &stored), 1);
    // The streams are opened in the record that the store hands back. It is not the fixture's op_,
    // so TearDown does not cover it and the removal below has to release them.
    auto* op = reinterpret_cast<op_record*>(stored + OPSTORE_OP_OFFSET);
    ASSERT_EQ(crypt_gcm_stream_encrypt_init(op, iv_.data(), key_.data(), nullptr, 0), 1);
    ASSERT_EQ(crypt_hmac_sha512_init(&op->hmac_state, key_.data(), iv_.data(), 16), 1);
    // Removal frees both contexts (the leak checker of the test build reports any left).
    EXPECT_EQ(opstore_remove(handle), 1);
}

}  // namespace
