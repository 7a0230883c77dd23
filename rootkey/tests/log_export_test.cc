// The encrypted log export: format, sizes, freshness, and what becomes of the ring.

#include "common/log/log.h"
#include "common/log/log_ring.h"
#include "common/rk_errors.h"
#include "log_export_reader.h"
#include "logEncryptor/logEncryptor.h"
#include "rk_test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rktest::Bytes;

class LogExportTest : public ::testing::Test {
protected:
    void SetUp() override { rktest::reset_log_ring(); }
    void TearDown() override { rktest::reset_log_ring(); }

    // Pushes lines of `width` characters until the ring holds `total` characters.
    static void fill_ring(size_t total, size_t width = 100) {
        while (total > 0) {
            size_t n = total < width ? total : width;
            std::string line(n - 1, 'x');
            logRingPush(line.data(), line.size());  // plus its newline
            total -= n;
        }
    }

    platform::log::Capture quiet_;
};

TEST_F(LogExportTest, EmptyRingExportsOneEncryptedZeroByte) {
    Bytes output(8192, 0xEE);
    int length = exportEncryptedLog(output.data(), output.size());
    ASSERT_EQ(length, 284);
    EXPECT_EQ(std::string(output.begin(), output.begin() + 8), "KELBRINO");
    EXPECT_EQ(Bytes(output.begin() + 8, output.begin() + 12), (Bytes{16, 0, 0, 0}));
    EXPECT_EQ(Bytes(output.begin() + 284, output.end()), Bytes(8192 - 284, 0)) << "the rest is zero";
    if (!rktest::log_key_is_test_key()) GTEST_SKIP() << "the build embeds another log key";
    auto text = rktest::open_log_export(Bytes(output.begin(), output.begin() + length));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, Bytes{0});
}

TEST_F(LogExportTest, ExportDecryptsToTheRingTextAndEmptiesIt) {
    log_print(RK_TAG_ERROR, "src/skm/one.cc", 10, "first %d", 1);
    log_print(RK_TAG_INFO, "two.cc", 20, "second");
    std::string expected = "one.cc            ,10:first 1\ntwo.cc            ,20:second\n";
    expected.push_back('\0');
    Bytes output(8192);
    int length = exportEncryptedLog(output.data(), output.size());
    ASSERT_GT(length, 0);
    EXPECT_TRUE(logRingIsEmpty());
    // L is the padded size of text and terminator: the next multiple of 16 above it.
    EXPECT_EQ(length, static_cast<int>(268 + (expected.size() / 16 + 1) * 16));
    if (!rktest::log_key_is_test_key()) GTEST_SKIP() << "the build embeds another log key";
    auto text = rktest::open_log_export(Bytes(output.begin(), output.begin() + length));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, Bytes(expected.begin(), expected.end()));
}

TEST_F(LogExportTest, TwoExportsOfOneTextDifferAfterTheLength) {
    Bytes first(1024);
    Bytes second(1024);
    fill_ring(300);
    int a = exportEncryptedLog(first.data(), first.size());
    fill_ring(300);
    int b = exportEncryptedLog(second.data(), second.size());
    ASSERT_EQ(a, b);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 12), Bytes(second.begin(), second.begin() + 12));
    // Fresh key and IV: no 16-byte block of ciphertext or of the key block repeats.
    for (int offset = 12; offset + 16 <= a; offset += 16) {
        EXPECT_NE(Bytes(first.begin() + offset, first.begin() + offset + 16),
                  Bytes(second.begin() + offset, second.begin() + offset + 16))
            << "block at " << offset;
    }
}

TEST_F(LogExportTest, CapacityIsCheckedAfterTheDrain) {
    struct Case {
        size_t text;
        size_t capacity;
        int expected;
    };
    // An export needs the text, its terminator and 284 bytes.
    const Case cases[] = {
        {7907, 8192, 268 + 7920},
        {7908, 8192, RK_ERR_INVALID_ARGUMENT},
        // The check keeps 16 bytes of padding room even where the cipher needs only 15.
        {0, 285, 284},
        {0, 284, RK_ERR_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        fill_ring(c.text);
        ASSERT_EQ(logRingGetTextLength(), c.text);
        Bytes output(c.capacity, 0x5A);
        platform::log::Capture capture;
        EXPECT_EQ(exportEncryptedLog(output.data(), output.size()), c.expected) << c.text << " " << c.capacity;
        EXPECT_TRUE(logRingIsEmpty()) << "every export empties the ring";
        if (c.expected < 0) {
            EXPECT_EQ(output, Bytes(c.capacity, 0x5A)) << "a refused export writes nothing";
            auto lines = rktest::console_lines(capture);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].rfind("[E]ORMSEAL#SKM logEncryptor.cc   :", 0), 0u) << lines[0];
            EXPECT_NE(lines[0].find("Invalid parameters(" + std::to_string(c.text + 1) + " " +
                                    std::to_string(c.capacity) + ")."),
                      std::string::npos)
                << lines[0];
            EXPECT_TRUE(logRingIsEmpty()) << "the export's own messages stay out of the ring";
        }
    }
    platform::log::Capture capture;
    EXPECT_EQ(exportEncryptedLog(nullptr, 8192), RK_ERR_INVALID_ARGUMENT);
}

TEST_F(LogExportTest, CiphertextEndsWhereTheKeyBlockBegins) {
    // A full ring: 255 lines of 254 characters and a newline. The export must still place the
    // RSA block right after the ciphertext and inside the room it was given.
    for (int i = 0; i < 255; ++i) {
        std::string line(254, static_cast<char>('a' + i % 26));
        logRingPush(line.data(), line.size());
    }
    size_t text = logRingGetTextLength();
    ASSERT_EQ(text, 255u * 255u);
    Bytes output(text + 1 + 284 + 64, 0);
    int length = exportEncryptedLog(output.data(), output.size());
    size_t cipher = (text + 1) / 16 * 16 + 16;
    ASSERT_EQ(length, static_cast<int>(268 + cipher));
    EXPECT_EQ(Bytes(output.begin() + length, output.end()), Bytes(output.size() - length, 0));
    if (!rktest::log_key_is_test_key()) GTEST_SKIP() << "the build embeds another log key";
    auto opened = rktest::open_log_export(Bytes(output.begin(), output.begin() + length));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->size(), text + 1);
}

}  // namespace
