// Beside the codec: the debug-log hook and byte dumps, the compact float pair, and the text
// encoder checked against the binary encoder over the same values.

#include "codec/ascii_codec.h"
#include "codec/codec_debug_log.h"
#include "codec/compact_float.h"
#include "codec/osp_codec.h"
#include "codec/osp_messages.h"
#include "tests/codec_test_support.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

using codec_test::DebugLogCapture;

std::vector<std::string> g_hook_lines;
void hook(const char* text, uint16_t) { g_hook_lines.emplace_back(text); }

TEST(CodecDebugLog, SilentWithoutHookCutAt235AndChannelMasks) {
    log_print("nobody listens %d", 1);  // no hook installed: nothing happens
    uint8_t levels[64] = {};
    levels[28] = 0x01;
    levels[39] = 0x02;
    g_hook_lines.clear();
    Logging_Open(hook, levels);
    EXPECT_TRUE(Logging_OkToSend(28, 1));
    EXPECT_FALSE(Logging_OkToSend(39, 1));
    log_print("%s", std::string(300, 'x').c_str());
    floatToInt(1.0f, 1.0, 2, 4, 4);  // the compact float's channel 39 is not enabled for mask 1
    Logging_OutputQTDDebug(0x20027, "mask %d", 2);
    Logging_Open(nullptr, nullptr);
    log_print("after");
    ASSERT_EQ(g_hook_lines.size(), 2u);
    EXPECT_EQ(g_hook_lines[0], std::string(235, 'x'));
    EXPECT_EQ(g_hook_lines[1], "mask 2");
}

TEST(CodecDebugLog, DumpPacksLines) {
    DebugLogCapture log;
    std::vector<uint8_t> data(100);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i);
    log_dumpData(data.data(), "%02x ", 100);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0].size(), 228u);
    EXPECT_EQ(log.lines()[0].substr(0, 9), "00 01 02 ");
    EXPECT_EQ(log.lines()[1].size(), 24u * 3);
    EXPECT_EQ(log.lines()[1].substr(0, 3), "4c ");
    EXPECT_EQ(log.channels()[0], 28);
    log.clear();
    log_dumpData(data.data(), "%02x ", 0);
    EXPECT_TRUE(log.lines().empty());
}

TEST(CompactFloat, Cases) {
    DebugLogCapture log;
    // The "1 +" of the mantissa: the scale itself is mantissa 1, exponent 0.
    EXPECT_EQ(floatToInt(0.25f, 0.25, 0, 4, 4), 0x01u);
    EXPECT_EQ(floatToInt(-1.5f, 1.0, 1, 3, 4) & 0x80u, 0x80u);
    EXPECT_EQ(floatToInt(-1.5f, 1.0, 1, 3, 4), 0x89u);
    EXPECT_EQ(floatToInt(6.0f, 1.0, 0, 4, 4), (2u << 4) | 9u);  // 6 = 1 x (1 + 8/16) x 2^2, plus the 1
    EXPECT_EQ(floatToInt(0.1f, 1.0, 0, 4, 4), 0u);  // below the scale
    // Exponent clamped at its width, mantissa clamped at its width.
    log.clear();
    EXPECT_EQ(floatToInt(1e9f, 1.0, 0, 3, 4), (7u << 4) | 15u);
    EXPECT_TRUE(log.contains("WARN: exponent trunc"));
    EXPECT_EQ(log.lines().size(), 3u);  // and the two mantissa lines
    // Bad parameters answer 0 after their line.
    const struct { uint8_t s, e, m; double scale; const char* line; } bad[] = {
        {2, 4, 4, 1.0, "ERR in sign bit"},
        {1, 8, 24, 1.0, "float val cant fit in int"},
        {0, 9, 4, 1.0, "exponent cant be more than 8 : 9"},
        {0, 4, 4, 0.0, "scale factor cant be 0"},
    };
    for (const auto& b : bad) {
        log.clear();
        EXPECT_EQ(floatToInt(3.0f, b.scale, b.s, b.e, b.m), 0u) << b.line;
        EXPECT_TRUE(log.contains(b.line)) << b.line;
    }
    EXPECT_EQ(floatToInt(NAN, 1.0, 1, 4, 4), 0u);

    EXPECT_EQ(intToFloat(0, 2.0, 0, 4, 4, 0), 2.0f);
    EXPECT_EQ(intToFloat(0x70, 1.0, 0, 3, 4, 1), 0.5f);   // exponent 0b111 signed: 2^-1
    EXPECT_EQ(intToFloat(0x70, 1.0, 0, 3, 4, 0), 128.0f);  // unsigned: 2^7
    EXPECT_EQ(intToFloat(0x30, 1.0, 0, 2, 4, 1), 8.0f);    // a two-bit exponent is never signed
    EXPECT_EQ(intToFloat(0x89, 1.0, 1, 3, 4, 0), -1.5625f);
    EXPECT_EQ(intToFloat(0x1FF89, 1.0, 1, 3, 4, 0), -1.5625f);  // a total of 8 bits keeps 8
    // Round trips of values on the grid.
    // Round trips: the "1 +" lands one mantissa step above a value on the grid.
    for (float v : {0.5f, 0.75f, 3.0f, 6.5f, -12.0f, 100.0f}) {
        const float back = intToFloat(floatToInt(v, 0.5, 1, 5, 10), 0.5, 1, 5, 10, 0);
        EXPECT_GT(fabsf(back), fabsf(v)) << v;
        EXPECT_LE(fabsf(back) - fabsf(v), fabsf(v) / 1024 + 1e-6f) << v;
        EXPECT_EQ(back < 0, v < 0) << v;
    }
    log.clear();
    intToFloat(1, 0.0, 3, 20, 20, 0);
    EXPECT_TRUE(log.contains("ERR in sign bit"));
    EXPECT_TRUE(log.contains("scalefactor can't be 0"));
    EXPECT_TRUE(log.contains("sum of signBit,expSize and mantSize > 32"));
}

uint32_t id(uint32_t proto, uint8_t mid, uint8_t sid) { return (proto << 16) | (uint32_t(sid) << 8) | mid; }

std::vector<uint8_t> text_encode(unsigned dir, uint32_t combined, const std::string& text, int* rc) {
    std::vector<uint8_t> out(0x10000);
    uint32_t n = 0;
    *rc = ASCII_CODEC_OSP_Encode(dir, combined, text.data(), static_cast<uint32_t>(text.size()), out.data(), &n);
    out.resize(n);
    return out;
}

std::vector<uint8_t> binary_encode(unsigned dir, uint32_t combined, const void* s, uint32_t length) {
    std::vector<uint8_t> out(0x10000);
    uint32_t n = 0;
    EXPECT_EQ(KAXO_CODEC_OSP_Encode(dir, combined, s, length, out.data(), &n), 0);
    out.resize(n);
    return out;
}

TEST(TextEncoder, EqualsTheBinaryEncodingOfTheSameValues) {
    int rc = -1;
    tgt_nlp_info_t nlp{};
    nlp.flags = 3;
    nlp.latitude = 48.1;
    nlp.longitude = -11.5;
    nlp.altitude = 500.25;
    nlp.horizontal_accuracy = 3.5f;
    nlp.vertical_accuracy = 4.25f;
    nlp.time = 7ull << 32 | 4000000000u;  // two unsigned 32-bit codes: the low half first
    nlp.status = 0xFF00;
    EXPECT_EQ(text_encode(0, id(3, 20, 2), "3,48.1,-11.5,500.25,3.5,4.25,4000000000,7,65280", &rc),
              binary_encode(0, id(3, 20, 2), &nlp, sizeof nlp));
    EXPECT_EQ(rc, 0);

    // A counted loop takes its count, then that many elements; empty tokens are skipped.
    common_poke_req_t poke{};
    poke.address = 0x200000;
    poke.word_count = 2;
    poke.words[0] = 1;
    poke.words[1] = 4294967295u;
    EXPECT_EQ(text_encode(0, id(0, 5, 0), "2097152,,2,1,4294967295,99", &rc),
              binary_encode(0, id(0, 5, 0), &poke, sizeof poke));
    EXPECT_EQ(rc, 0);

    // A string takes one token; a signed field takes a negative number.
    osp_log_record_t rec{};
    rec.source = 2;
    rec.level = 6;
    rec.time_high = 1;
    rec.time_low = 2;
    strcpy(rec.text, "hello world");
    EXPECT_EQ(text_encode(2, id(2, 253, 0), "2,6,1,2,hello world", &rc), binary_encode(2, id(2, 253, 0), &rec, sizeof rec));
    EXPECT_EQ(rc, 0);

    // Fixed loops of structures: every element's tokens.
    tgt_wlan_info_t wlan{};
    std::string text = "2";
    wlan.count = 2;
    for (int i = 0; i < 64; i++) {
        wlan.entries[i] = {uint32_t(i), uint32_t(1000 + i), int16_t(-i), int16_t(i % 14)};
        text += "," + std::to_string(i) + "," + std::to_string(1000 + i) + "," + std::to_string(-i) + "," +
                std::to_string(i % 14);
    }
    wlan.status = 0xFF00;
    text += ",65280";
    EXPECT_EQ(text_encode(0, id(3, 20, 6), text, &rc), binary_encode(0, id(3, 20, 6), &wlan, sizeof wlan));
    EXPECT_EQ(rc, 0);
}

TEST(TextEncoder, Errors) {
    DebugLogCapture log;
    const struct {
        uint32_t combined;
        std::string text;
        int rc;
    } cases[] = {
        {id(0, 9, 0), "1,2,3", OSP_ERR_TEXT_TOKEN},               // a token missing
        {id(0, 9, 0), "1,2,x3,4", OSP_ERR_TEXT_TOKEN},            // not a number
        {id(0, 9, 0), "1,2,3 4,5", OSP_ERR_TEXT_TOKEN},           // trailing text in a token
        {id(0, 9, 0), std::string(100, '1'), OSP_ERR_TEXT_TOKEN},  // longer than any number
        {id(3, 26, 1), "1,513", OSP_ERR_BAD_COUNT},               // count above its maximum
        {id(0, 77, 7), "1", OSP_ERR_NO_MSGDEF},
        {id(2, 253, 0), "1,2,3,4", OSP_ERR_TEXT_TOKEN},           // string token missing
    };
    for (const auto& c : cases) {
        int rc = -1;
        auto out = text_encode(OSP_DIR_ANY, c.combined, c.text, &rc);
        EXPECT_EQ(rc, c.rc) << c.text;
        EXPECT_TRUE(out.empty()) << c.text;
    }
    EXPECT_TRUE(log.contains("Error encoding LC 0 MID 09 SID 00"));
    // A NUL inside a string token ends the string there, as the decoder would read it.
    int nul_rc = -1;
    auto nul = text_encode(2, id(2, 253, 0), std::string("1,2,3,4,ab\0cd", 13), &nul_rc);
    EXPECT_EQ(nul_rc, 0);
    EXPECT_EQ(nul.size(), 10u + 3u);
    // A value keeps its low bytes: 256 in an 8-bit count is a count of 0.
    int rc = -1;
    EXPECT_EQ(text_encode(0, id(0, 5, 0), "1,256", &rc).size(), 5u);
    EXPECT_EQ(rc, 0);
    // A string longer than its field is cut to max - 1 characters and the NUL.
    auto out = text_encode(1, id(2, 79, 255), std::string(70, 'd') + std::string(64 * 2, ',') + "1", &rc);
    EXPECT_EQ(rc, OSP_ERR_TEXT_TOKEN);  // the 64 bytes that follow need 64 tokens
    std::string bytes_text = std::string(70, 'd');
    for (int i = 0; i < 64; i++) bytes_text += "," + std::to_string(i);
    out = text_encode(1, id(2, 79, 255), bytes_text, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(out.size(), 64u + 64u);
    EXPECT_EQ(out[62], 'd');
    EXPECT_EQ(out[63], 0);
    EXPECT_EQ(out[64 + 63], 63);
}

}  // namespace
