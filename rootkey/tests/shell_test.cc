// The command shell and dispatcher of the application linked into this test binary (the
// service key manager in rootkey_test, the provisioning application in rootkey_prov_test),
// entered through the TEE's in-process harness as a normal-world client would.

#include "common/log/log_ring.h"
#include "common/rk_errors.h"
#include "common/shell/cmd_table.h"
#include "common/shell/command_shell.h"
#include "common/shell/shell_buffers.h"
#include "log_export_reader.h"
#if defined(ROOTKEY_VARIANT_PROV)
#include "prov/app_id/app_id_table.h"
#endif
#include "rk_test_util.h"

#include <muraven/device.h>
#include <muraven/runtime.h>
#include <tee_internal_api.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// The linked application's property block.
extern "C" const TA_PropertyBlock ta_property_block;

namespace {

using rktest::Bytes;

#if defined(ROOTKEY_VARIANT_PROV)
// Largest payload a request may state. The 8-byte header comes on top, so the shell's buffers hold
// 32760 + 8 = 32768 bytes in this build and 8192 + 8 = 8200 in the other.
constexpr size_t kLimit = 32760;
constexpr const char* kDescription = "ORMSEAL#PROV";
constexpr const char* kVersion = "4.1.11";
// Width of the '=' lines that frame the banner printed when a session opens.
constexpr size_t kRule = 77;
#else
constexpr size_t kLimit = 8192;
constexpr const char* kDescription = "ORMSEAL#SKM";
constexpr const char* kVersion = "4.1.20";
constexpr size_t kRule = 31;
#endif

constexpr uint32_t kInOut = TEE_PARAM_TYPE_MEMREF_INOUT;
constexpr uint32_t kUnknownCommand = 0xDEAD;

// Lays out a request as the shell reads it: command at offset 0 and length at offset 4, both
// little-endian, then the payload. The stated length is independent of the payload, so a test can
// state a wrong one. A size below 8 cuts the header short, and the bytes left over stay 0x5A,
// which shows later whether the application wrote there.
Bytes command_buffer(uint32_t command, uint32_t length, size_t size, const Bytes& payload = {}) {
    Bytes buffer(size, 0x5A);
    for (int i = 0; i < 4; ++i) {
        if (static_cast<size_t>(i) < size) buffer[i] = static_cast<uint8_t>(command >> (8 * i));
        if (static_cast<size_t>(4 + i) < size) buffer[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    for (size_t i = 0; i < payload.size() && 8 + i < size; ++i) buffer[8 + i] = payload[i];
    return buffer;
}

// Reads a little-endian word and returns it signed, because result codes are negative: 1F D1 FF FF
// gives -12001. The caller must make sure that four bytes exist at the offset.
int32_t word(const Bytes& buffer, size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | buffer[offset + static_cast<size_t>(i)];
    return static_cast<int32_t>(value);
}

// Gives each test a reset simulated device with the linked application registered and one open
// session. The log ring belongs to the application rather than to the fixture, so it is emptied on
// both sides of a test.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        muraven::device::reset();
        muraven::register_app(MURAVEN_LINKED_APP());
        uuid_ = muraven::uuid_from_bytes(ta_property_block.uuid);
        ASSERT_EQ(session_.open(uuid_), TEE_SUCCESS);
        // This comes after the open because opening a session logs a banner, which would otherwise
        // be part of the first exported log. The capture is not cleared here, so tests that
        // compare the whole console output clear it themselves.
        rktest::reset_log_ring();
    }
    void TearDown() override {
        session_.close();
        muraven::shutdown();
        rktest::reset_log_ring();
    }

    // Passes the bytes as parameter 0 and leaves the other three zeroed. The answer is read back
    // from the same vector, so callers keep a copy when they need the request. An empty vector
    // becomes a null reference of size 0.
    int32_t invoke(Bytes& buffer, uint32_t types = kInOut, uint32_t gpCommand = 0,
                   muraven::Sharing sharing = muraven::Sharing::kShared) {
        TEE_Param params[TEE_NUM_PARAMS] = {};
        params[0].memref.buffer = buffer.empty() ? nullptr : buffer.data();
        params[0].memref.size = static_cast<uint32_t>(buffer.size());
        return static_cast<int32_t>(session_.invoke(gpCommand, types, params, nullptr, sharing));
    }

    TEE_UUID uuid_{};
    muraven::ClientSession session_;
    platform::log::Capture capture_;
};

TEST_F(ShellTest, EightByteBufferAnswersTheProtocolQuery) {
    // The command is taken from the buffer's header, so whatever GlobalPlatform id the client
    // passes gives the same answer.
    for (uint32_t gpCommand : {0u, 1u, 0xAB07u, 0xFFFFFFFFu}) {
        Bytes buffer = command_buffer(CMD_SUPPORTS_DRK_V2, 0, 8);
        ASSERT_EQ(invoke(buffer, kInOut, gpCommand), 0) << "GlobalPlatform id " << gpCommand;
        EXPECT_EQ(buffer, Bytes(8, 0)) << "answer {0, 0}";
    }
    EXPECT_TRUE(rktest::logged(capture_, "This TA supports DRK v2."));
    // Only the in/out reference of parameter 0 matters: the upper nibbles are not looked at.
    Bytes buffer = command_buffer(CMD_SUPPORTS_DRK_V2, 3, 64, rktest::hex("fe0000"));
    // The lowest nibble of 0x5557 is 7, the in/out reference for parameter 0. The three nibbles
    // above it are 5, input references that the test never fills in.
    ASSERT_EQ(invoke(buffer, 0x5557), 0);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8), Bytes(8, 0));
    // Offsets 8 to 10 held the request's three payload bytes and are left out of the check. The 53
    // filler bytes from offset 11 on must still be 0x5A.
    EXPECT_EQ(Bytes(buffer.begin() + 8 + 3, buffer.end()), Bytes(64 - 11, 0x5A)) << "nothing after the answer";
}

TEST_F(ShellTest, RefusalsLeaveTheClientBufferAsItWas) {
    struct Case {
        const char* name;
        Bytes buffer;
        uint32_t types;
        muraven::Sharing sharing;
        int32_t expected;
    };
    // Each row breaks one rule. For the limit row the buffer has kLimit + 64 bytes, so its size
    // cannot be the reason. A length of 57 needs 57 + 8 = 65 bytes and misses a 64-byte buffer by
    // one. 0xFFFFFFFC + 8 wraps to 4 in 32 bits, so a check on a 32-bit sum would let it through.
    // In 0x76 the in/out reference sits in parameter 1, where it does not count.
    const Case cases[] = {
        {"input reference", command_buffer(CMD_SUPPORTS_DRK_V2, 0, 64), TEE_PARAM_TYPE_MEMREF_INPUT,
         muraven::Sharing::kShared, RK_ERR_INVALID_ARGUMENT},
        {"output reference", command_buffer(CMD_SUPPORTS_DRK_V2, 0, 64), 0x76, muraven::Sharing::kShared,
         RK_ERR_INVALID_ARGUMENT},
        {"not shared memory", command_buffer(CMD_SUPPORTS_DRK_V2, 0, 64), kInOut, muraven::Sharing::kPrivate,
         RK_ERR_INVALID_ARGUMENT},
        {"no buffer", {}, kInOut, muraven::Sharing::kShared, RK_ERR_INVALID_ARGUMENT},
        {"shorter than a header", command_buffer(CMD_SUPPORTS_DRK_V2, 0, 7), kInOut, muraven::Sharing::kShared,
         RK_ERR_LENGTH},
        {"length above the limit", command_buffer(CMD_SUPPORTS_DRK_V2, kLimit + 1, kLimit + 64), kInOut,
         muraven::Sharing::kShared, RK_ERR_LENGTH},
        {"length beyond the buffer", command_buffer(CMD_SUPPORTS_DRK_V2, 57, 64), kInOut, muraven::Sharing::kShared,
         RK_ERR_LENGTH},
        {"length word near 2^32", command_buffer(CMD_SUPPORTS_DRK_V2, 0xFFFFFFFCu, 64), kInOut,
         muraven::Sharing::kShared, RK_ERR_LENGTH},
        // A failed command whose export does not fit the client's buffer.
        {"answer too big", command_buffer(kUnknownCommand, 0, 8), kInOut, muraven::Sharing::kShared, RK_ERR_LENGTH},
    };
    // All rows use the same session, so a refusal must also leave the session fit for the next
    // call.
    for (const Case& c : cases) {
        Bytes buffer = c.buffer;
        EXPECT_EQ(invoke(buffer, c.types, 0, c.sharing), c.expected) << c.name;
        EXPECT_EQ(buffer, c.buffer) << c.name;
    }
    EXPECT_TRUE(rktest::logged(capture_, "Invalid param_types."));
    // The 7 is the size of the buffer that is shorter than a header; the same message reports a
    // stated length above the limit.
    EXPECT_TRUE(rktest::logged(capture_, "Request data length (7) is too big Invalid argument."));
    EXPECT_TRUE(rktest::logged(capture_, "Request data length (" + std::to_string(kLimit + 1) +
                                             ") is too big Invalid argument."));
    EXPECT_TRUE(rktest::logged(capture_, "Invalid parameter."));
}

TEST_F(ShellTest, UnknownCommandAnswersItsCodeAndTheEncryptedLog) {
    capture_.clear();
    // The buffer has room for the largest answer, so the encrypted log is sure to be tested and
    // not the refusal for lack of space.
    Bytes buffer = command_buffer(kUnknownCommand, 3, 8 + kLimit, rktest::hex("fe0000"));
    ASSERT_EQ(invoke(buffer), RK_ERR_UNSUPPORTED);
    EXPECT_EQ(word(buffer, 0), RK_ERR_UNSUPPORTED);
    int32_t length = word(buffer, 4);
    // 284 bytes is what the export adds to the text, so even a short log cannot give less.
    ASSERT_GE(length, 284);
    EXPECT_EQ(std::string(buffer.begin() + 8, buffer.begin() + 16), "KELBRINO");
    EXPECT_TRUE(logRingIsEmpty());
    // The answer is the ring as the export drained it: every line this invocation logged.
    std::string text;
    // Rebuilds the expected plaintext from the console: each captured line followed by a newline.
    // This works because the capture was cleared and the ring was empty just before the request.
    for (const std::string& line : rktest::console_lines(capture_)) text += line + "\n";
    EXPECT_NE(text.find("Not supported command : 0xDEAD\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Invoke Command data caused error! Ret = -12001\n"), std::string::npos) << text;
    // The exported text includes its terminating zero, which is the + 1 in the size sum text + 1 +
    // 284.
    text.push_back('\0');
    // Without the test key the export cannot be opened here. The checks above do not need the key
    // and have already run.
    if (!rktest::log_key_is_test_key()) GTEST_SKIP() << "the build embeds another log key";
    auto opened = rktest::open_log_export(Bytes(buffer.begin() + 8, buffer.begin() + 8 + length));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, Bytes(text.begin(), text.end()));
}

TEST_F(ShellTest, ExportThatDoesNotFitFailsAndStillEmptiesTheRing) {
    // Enough text that text + 1 + 284 passes the payload limit.
    size_t wanted = kLimit - 284;
    // Fills the ring until the sum is one too many. With a limit of 8192 the loop needs 7908 bytes
    // of text, and 7908 + 1 + 284 = 8193. It ends only if the ring can hold that much.
    while (logRingGetTextLength() < wanted) {
        std::string line(200, 'r');
        logRingPush(line.data(), line.size());
    }
    Bytes buffer = command_buffer(kUnknownCommand, 0, 8 + kLimit);
    Bytes before = buffer;
    // The export's failure replaces the command's own RK_ERR_UNSUPPORTED as the result, and no
    // answer is written.
    EXPECT_EQ(invoke(buffer), RK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(buffer, before);
    // Only the shell's own line about the failed export is left.
    char line[LOG_RING_SLOT_SIZE];
    size_t n = logRingPop(line, sizeof line);
    EXPECT_NE(std::string(line, n).find("Failed to log encryption with error -12002."), std::string::npos);
    EXPECT_TRUE(logRingIsEmpty());
}

TEST_F(ShellTest, ElementFetchMapsTlvCodesIntoTheCommandRange) {
    struct Case {
        const char* name;
        Bytes payload;
        int expected;
    };
    // The payload is a container with tag fe and a two-byte little-endian length, with elements
    // inside in the same form. Tag 15 is 0f. In the overflow row the element states 5 bytes where
    // one is left. A TLV code of -10002 comes out as -10002 - 12000 = -22002, which keeps it apart
    // from the codes the commands return themselves.
    const Case cases[] = {
        {"empty payload", {}, RK_ERR_TLV_INVALID - 12000},
        {"element absent", rktest::hex("fe0300 120000"), RK_ERR_TLV_INVALID - 12000},
        {"element runs past the container", rktest::hex("fe0400 0f0500 aa"), RK_ERR_TLV_OVERFLOW - 12000},
        {"element present", rktest::hex("fe0400 0f0100 aa"), RK_OK},
    };
    for (const Case& c : cases) {
        const CmdRequest request = {0, c.payload.data(), c.payload.size()};
        uint16_t length = 0;
        const uint8_t* value = nullptr;
        EXPECT_EQ(cmdGetElement(&request, 15, &length, &value), c.expected) << c.name;
    }
    EXPECT_TRUE(rktest::logged(capture_, "Failed to get blob with error -10002."));
}

TEST_F(ShellTest, OpenSessionPrintsTheBanner) {
    // Drops what the fixture's own session printed, so that the three lines counted below come
    // from the second session.
    capture_.clear();
    muraven::ClientSession second;
    ASSERT_EQ(second.open(uuid_), TEE_SUCCESS);
    auto lines = rktest::console_lines(capture_);
    ASSERT_EQ(lines.size(), 3u);
    std::string rule(kRule, '=');
    for (size_t i : {0u, 2u}) {
        // The captured lines may carry a prefix, so the rule is compared from the end. One more
        // character is required because the next check looks at the one just before the rule.
        ASSERT_GE(lines[i].size(), kRule + 1);
        EXPECT_EQ(lines[i].substr(lines[i].size() - kRule), rule);
        EXPECT_NE(lines[i][lines[i].size() - kRule - 1], '=') << "exactly " << kRule << " wide";
    }
    EXPECT_TRUE(rktest::logged(capture_, std::string(" ") + kDescription + " trustlet v" + kVersion));
    EXPECT_EQ(std::string(ta_property_block.version), kVersion);
    EXPECT_EQ(std::string(ta_property_block.description), kDescription);
    EXPECT_EQ(std::string(ta_property_block.group), "vorlane_ta");
    EXPECT_EQ(ta_property_block.word20, 0xFFFFFFFFu);
    EXPECT_EQ(ta_property_block.word24, 0x20000u);
    EXPECT_EQ(ta_property_block.word76, 7u);
    EXPECT_EQ(ta_property_block.word80, 15u);
}

#if !defined(ROOTKEY_VARIANT_PROV)
TEST_F(ShellTest, ServiceKeyManagerDispatcherChecksAndClearsFirst) {
    Bytes output(kLimit, 0xAA);
    const Bytes payload = rktest::hex("fe0000");
    // On entry this is the capacity and on return the answer's length. The vector is larger than
    // the 100 stated, so byte 100 shows that clearing stops at the stated capacity.
    size_t outputLength = 100;
    ASSERT_EQ(taCmdExecute(CMD_SUPPORTS_DRK_V2, payload.data(), payload.size(), output.data(), &outputLength), 0);
    EXPECT_EQ(outputLength, 0u);
    EXPECT_EQ(Bytes(output.begin(), output.begin() + 100), Bytes(100, 0)) << "the output capacity is zeroed";
    EXPECT_EQ(output[100], 0xAA);

    // The call above left 0 here. The capacity is restored so that the first refusal comes from
    // the argument under test.
    outputLength = kLimit;
    // The payload vector holds just 3 bytes, so this call relies on the length being refused
    // before the payload is read.
    EXPECT_EQ(taCmdExecute(CMD_SUPPORTS_DRK_V2, payload.data(), kLimit + 1, output.data(), &outputLength),
              RK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(taCmdExecute(CMD_SUPPORTS_DRK_V2, nullptr, 0, output.data(), &outputLength), RK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(taCmdExecute(CMD_SUPPORTS_DRK_V2, payload.data(), 3, nullptr, &outputLength), RK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(taCmdExecute(CMD_SUPPORTS_DRK_V2, payload.data(), 3, output.data(), nullptr), RK_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(rktest::logged(capture_, "taCmdExecute : Invalid argument."));
}

TEST(ShellBuffersTest, ReleaseWipesBothFixedBuffers) {
    ShellBuffers buffers{};
    ASSERT_EQ(shellBuffersPrepare(&buffers), 0);
    ASSERT_EQ(buffers.payloadLimit, kLimit);
    // Kept in locals because release clears the pointers in the structure. Reading through them
    // afterwards works only because the buffers are fixed storage that release does not free.
    uint8_t* request = buffers.requestHeader;
    uint8_t* answer = buffers.answerHeader;
    EXPECT_EQ(buffers.requestPayload, request + 8);
    std::memset(request, 0x77, 8 + kLimit);
    std::memset(answer, 0x77, 8 + kLimit);
    shellBuffersRelease(&buffers);
    EXPECT_EQ(Bytes(request, request + 8 + kLimit), Bytes(8 + kLimit, 0));
    EXPECT_EQ(Bytes(answer, answer + 8 + kLimit), Bytes(8 + kLimit, 0));
    EXPECT_EQ(buffers.requestPayload, nullptr);
}
#else
// Unlike the service key manager's dispatcher, this one does not zero the output first. A caller
// must go by the returned length, since old bytes stay in the buffer.
TEST_F(ShellTest, ProvisioningDispatcherLeavesTheOutputAlone) {
    Bytes output(64, 0xAA);
    const Bytes payload = rktest::hex("fe0000");
    size_t outputLength = output.size();
    ASSERT_EQ(taCmdExecute(CMD_SUPPORTS_DRK_V2, payload.data(), payload.size(), output.data(), &outputLength), 0);
    EXPECT_EQ(outputLength, 0u);
    EXPECT_EQ(output, Bytes(64, 0xAA));
}

TEST(AppIdTableTest, EntriesAndAccessors) {
    EXPECT_EQ(getAppIdMaxSize(APP_ID_PROV), 32760u);
    EXPECT_EQ(getAppIdBufferSize(APP_ID_SKM), 8200u);
    EXPECT_EQ(getAppIdUuidLen(APP_ID_KEYMASTER), 16u);
    EXPECT_EQ(Bytes(getAppIdUuid(APP_ID_KEYMASTER), getAppIdUuid(APP_ID_KEYMASTER) + 16),
              rktest::hex("00000000000000000000 4b45594d5354"));
    EXPECT_EQ(Bytes(getAppIdUuid(APP_ID_SKM), getAppIdUuid(APP_ID_SKM) + 16),
              rktest::hex("00000000000000000000000000 534b4d"));
    EXPECT_STREQ(getAppIdKeyFilePath(APP_ID_SKM), "/persist/prov_data/dev_root/dev_root_key.dat");
    EXPECT_STREQ(getAppIdDataFilePath(APP_ID_KEYMASTER), "/persist/keymaster/keymaster.dat");
    EXPECT_STREQ(getAppIdKeyFilePath(APP_ID_KEYMASTER), "");
    // For an id outside the table the pointer accessors answer null and the size accessor 0, so
    // callers have to check the result before they use it.
    EXPECT_EQ(getAppIdUuid(APP_ID_COUNT), nullptr);
    EXPECT_EQ(getAppIdMaxSize(APP_ID_COUNT), 0u);
    EXPECT_EQ(getAppIdDataFilePath(7), nullptr);
}
#endif

}  // namespace
