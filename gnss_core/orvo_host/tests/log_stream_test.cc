// The log stream and its AES: FIPS-197 and openssl agree with the cipher; the stream's block
// and unit boundaries; openssl and Python's zlib read back what was written.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/gnss_test_support.h"
#include "tests/log_stream_support.h"
#include "util/log/lal_aes.h"
#include "util/log/lal_log.h"
#include "util/log/lal_log_util.h"

namespace {

using gnss_test::Bytes;
using gnss_test::from_hex;
using gnss_test::to_hex;

// One plaintext under three key sizes: 16, 24 and 32 bytes of key must give 10, 12 and 14 rounds.
// The expected ciphertexts are fixed values, so an error made the same way in both directions
// would still show.
TEST(LogAes, Fips197AppendixCBothWays) {
    const Bytes plain = from_hex("00112233445566778899aabbccddeeff");
    struct Case {
        const char* key;
        const char* cipher;
        int rounds;
    };
    const Case cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089", 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const Bytes key = from_hex(c.key);
        aes_ctx_t ctx;
        ASSERT_EQ(AesCtxIni(&ctx, nullptr, key.data(), static_cast<unsigned>(key.size()), 0), 0);
        EXPECT_EQ(ctx.rounds, c.rounds);
        Bytes out(16);
        ASSERT_EQ(AesEncrypt(&ctx, plain.data(), out.data(), 16), 16);
        EXPECT_EQ(to_hex(out), c.cipher);
        ASSERT_EQ(AesDecrypt(&ctx, out.data(), out.data(), 16), 16);  // in place
        EXPECT_EQ(out, plain);
    }
}

// Set-up answers -1 for a 15-byte key, a null key and a null context. Encrypting and decrypting
// take whole 16-byte blocks: 20 bytes are refused outright, not cut down to 16.
TEST(LogAes, RefusesBadKeysAndLengths) {
    aes_ctx_t ctx;
    const Bytes key = from_hex("000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(AesCtxIni(&ctx, nullptr, key.data(), 15, 0), -1);
    EXPECT_EQ(AesCtxIni(&ctx, nullptr, nullptr, 16, 0), -1);
    EXPECT_EQ(AesCtxIni(nullptr, nullptr, key.data(), 16, 0), -1);
    // A valid set-up comes first, so the refusals below are due to the length or the null input
    // and not to an unusable context.
    ASSERT_EQ(AesCtxIni(&ctx, nullptr, key.data(), 16, 0), 0);
    Bytes in(32, 0x11), out(32, 0xAB);
    EXPECT_EQ(AesEncrypt(&ctx, in.data(), out.data(), 20), -1);
    EXPECT_EQ(out, Bytes(32, 0xAB));  // nothing written
    EXPECT_EQ(AesDecrypt(&ctx, in.data(), out.data(), 20), -1);
    EXPECT_EQ(AesEncrypt(&ctx, nullptr, out.data(), 16), -1);
}

// With an IV and a last argument of 1 the context chains its blocks, and the result must match
// openssl byte for byte.
TEST(LogAes, ChainingEqualsOpensslCbc) {
    gnss_test::VendorRoot root;
    const std::string key_hex = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
    const std::string iv_hex = "000102030405060708090a0b0c0d0e0f";
    Bytes plain(64);
    for (size_t i = 0; i < plain.size(); i++) plain[i] = static_cast<uint8_t>(i * 7 + 3);
    const std::string in_path = root.path() + "/plain.bin";
    gnss_test::write_file(in_path, plain);
    // The 64 bytes are four whole blocks. Without -nopad openssl would append a fifth block of
    // padding and the two outputs would differ in length.
    const Bytes expected = gnss_test::run_bytes("openssl enc -aes-256-cbc -nopad -K " + key_hex + " -iv " + iv_hex +
                                                " -in " + in_path);
    const Bytes key = from_hex(key_hex), iv = from_hex(iv_hex);
    aes_ctx_t ctx;
    ASSERT_EQ(AesCtxIni(&ctx, iv.data(), key.data(), 32, 1), 0);
    Bytes out(plain.size());
    ASSERT_EQ(AesEncrypt(&ctx, plain.data(), out.data(), 32), 32);  // two calls keep the chain
    ASSERT_EQ(AesEncrypt(&ctx, plain.data() + 32, out.data() + 32, 32), 32);
    EXPECT_EQ(to_hex(out), to_hex(expected));
    // Encrypting has moved the chaining value on to the last cipher block, so decryption needs a
    // fresh start from the IV. It also runs in place, which means the cipher must keep each
    // encrypted block until the next one has been decrypted.
    ASSERT_EQ(AesCtxIni(&ctx, iv.data(), key.data(), 32, 1), 0);
    ASSERT_EQ(AesDecrypt(&ctx, out.data(), out.data(), 64), 64);
    EXPECT_EQ(out, plain);
}

// Each test gets its own stream context and temporary file. The key stays in key_ because the
// checks decrypt with it what the stream wrote.
class LogStream : public ::testing::Test {
protected:
    void SetUp() override {
        key_ = gnss_test::test_log_key();
        ctx_ = init_lal_log_util(key_.data(), 32);
        file_ = tmpfile();
        ASSERT_NE(file_, nullptr);
    }
    void TearDown() override {
        close_lal_log_util(ctx_);
        fclose(file_);
    }
    // Can be called more than once in a test: it returns the file from its start each time, not
    // just what was added since the last call.
    Bytes written() {
        fflush(file_);
        return gnss_test::read_stream(file_);
    }
    // Decrypts units with the test key (ECB) through our own cipher.
    Bytes decrypt(Bytes units) {
        // No IV and a last argument of 0 mean no chaining, so the units decrypt without regard to
        // where in the file they were cut. Their total length must be a multiple of 16.
        aes_ctx_t aes;
        AesCtxIni(&aes, nullptr, key_.data(), 32, 0);
        AesDecrypt(&aes, units.data(), units.data(), static_cast<unsigned>(units.size()));
        return units;
    }

    Bytes key_;
    lal_log_util_t* ctx_ = nullptr;
    FILE* file_ = nullptr;
};

// Input is collected in blocks of 512 bytes. After 511 bytes the file is still empty; the next
// byte fills the block and sets off compression and encryption.
TEST_F(LogStream, FullBlockWritesWholeUnitsOfOneZlibStream) {
    Bytes data(512);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>((i * 31) ^ (i >> 3));
    EXPECT_EQ(lal_log_write_to_file(ctx_, file_, data.data(), 511), 0);
    EXPECT_TRUE(written().empty());

    // compress2 takes the room in expected_length and puts the real length there. 1024 bytes are
    // ample, since 512 bytes of input need 525 at worst.
    uLongf expected_length = 1024;
    Bytes expected(1024);
    ASSERT_EQ(compress2(expected.data(), &expected_length, data.data(), 512, 9), Z_OK);
    const int produced = lal_log_write_to_file(ctx_, file_, data.data() + 511, 1);
    EXPECT_EQ(produced, static_cast<int>(expected_length));
    const Bytes units = written();
    // The call reports the compressed length, while the file grows in units of 32 bytes. A stream
    // of 300 bytes would return 300 and write 288, leaving 12 for later.
    ASSERT_EQ(units.size(), expected_length / 32 * 32);  // the remainder waits in the cipher block
    const Bytes plain = decrypt(units);
    // The comparison ends with the written units, as the tail of the stream is not in the file
    // yet. The bytes must equal those of level 9, not merely unpack to the same data.
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), expected.begin()));
}

// A flush with no input still closes a zlib stream. That stream takes 8 bytes, so the other 24 of
// the unit are zero padding.
TEST_F(LogStream, EmptyFlushWritesOneUnitWithAnEmptyZlibStream) {
    EXPECT_EQ(lal_log_flush_file(ctx_, file_), 0);
    const Bytes plain = decrypt(written());
    ASSERT_EQ(plain.size(), 32u);
    Bytes out(16);
    uLongf out_length = out.size();
    uLong in_length = plain.size();
    // uncompress2 sets in_length to the bytes it consumed, which shows where the padding begins.
    ASSERT_EQ(uncompress2(out.data(), &out_length, plain.data(), &in_length), Z_OK);
    EXPECT_EQ(out_length, 0u);
    EXPECT_TRUE(std::all_of(plain.begin() + static_cast<long>(in_length), plain.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(LogStream, TargetBufferCarriesUnitsAndDropsAnOverflow) {
    gnss_test::RouterRecorder router;
    Bytes data(512, 0);  // about 200 bytes once compressed: several units, well inside the buffer
    uint32_t x = 7;
    // The first 200 bytes are pseudo-random and the rest stay zero, which sets the compressed
    // size. Taking bits from 16 upwards avoids the low bits of this generator, which repeat after
    // short periods.
    for (int i = 0; i < 200; i++) data[i] = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    lal_log_send_to_target(ctx_, data.data(), 100);  // still in the input block: nothing to send
    EXPECT_TRUE(router.sent().empty());
    // 100 + 412 = 512 bytes complete the input block, so exactly one message goes out and the
    // input block is empty again.
    lal_log_send_to_target(ctx_, data.data(), 412);
    auto sent = router.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].proto, LAL_LOG_TARGET_PROTO);
    EXPECT_EQ(sent[0].msgid, LAL_LOG_TARGET_MSGID);
    ASSERT_EQ(sent[0].bytes.size(), sizeof(lal_log_target_t));
    lal_log_target_t t;
    memcpy(&t, sent[0].bytes.data(), sizeof t);
    EXPECT_EQ(t.overflow, 0);
    EXPECT_GT(t.length, 0);
    EXPECT_EQ(t.length % 32, 0);

    // Incompressible input makes more than 512 bytes of units in one call: nothing is sent.
    Bytes noise(4096);
    for (auto& b : noise) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    // 4096 bytes are eight input blocks of noise that zlib cannot shrink, about eight times what
    // the buffer holds. The count stays at the one message sent before.
    lal_log_send_to_target(ctx_, noise.data(), static_cast<int>(noise.size()));
    EXPECT_EQ(router.sent().size(), 1u);
}

// The stream is made here and not by the fixture, which would supply a key. 2048 bytes fill four
// input blocks and a flush follows, so there is plenty that could be written, yet the file must
// stay empty.
TEST(LogStreamKey, WithoutAKeyNothingIsWrittenInTheClear) {
    lal_log_util_t* ctx = init_lal_log_util(nullptr, 0);
    FILE* f = tmpfile();
    Bytes data(2048, 0x20);
    lal_log_write_to_file(ctx, f, data.data(), static_cast<int>(data.size()));
    lal_log_flush_file(ctx, f);
    fflush(f);
    EXPECT_TRUE(gnss_test::read_stream(f).empty());
    close_lal_log_util(ctx);
    fclose(f);
}

// Frames go in one after another without regard to block limits, with flushes after frames 97, 194
// and 291 and a last one for the nine that remain. The tools outside the library must give back
// the same bytes in the same order.
TEST_F(LogStream, OpensslAndPythonReadBackTheFrames) {
    gnss_test::VendorRoot root;
    Bytes all;
    const auto frames = gnss_test::realistic_log_frames(300);
    ASSERT_EQ(frames.size(), 300u);
    int i = 0;
    size_t since_flush = 0, expected_streams = 0;
    for (const Bytes& frame : frames) {
        lal_log_write_to_file(ctx_, file_, frame.data(), static_cast<int>(frame.size()));
        all.insert(all.end(), frame.begin(), frame.end());
        since_flush += frame.size();
        if (++i % 97 == 0) {  // padding in the middle of the file
            lal_log_flush_file(ctx_, file_);
            // 1300 bytes since the last flush make two full blocks and one stream for the
            // remaining 276, so three. With exactly 1024 bytes it is also three, the last one
            // being empty.
            expected_streams += since_flush / 512 + 1;
            since_flush = 0;
        }
    }
    lal_log_flush_file(ctx_, file_);
    expected_streams += since_flush / 512 + 1;
    const std::string enc = root.path() + "/log.enc", out = root.path() + "/log.out";
    gnss_test::write_file(enc, written());
    // The script gets the key, the encrypted file and the output path. It leaves the unpacked
    // bytes in the output file and prints the number of zlib streams, which is read as a number
    // below.
    const std::string streams = gnss_test::run_text("/usr/bin/python3 " + std::string(VENDOR_SOURCE_DIR) +
                                                    "/gnss_core/orvo_host/tests/log_stream_peer.py " + to_hex(key_) + " " + enc + " " + out);
    EXPECT_EQ(gnss_test::read_file(out), all);
    EXPECT_EQ(std::stoul(streams), expected_streams);  // one per full block and one per flush
}

}  // namespace
