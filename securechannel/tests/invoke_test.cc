// securechannel: the application's entry points as the TEE calls them, in process: the property
// block, the banner, the checks on the client's buffer, the reply and the pre-dispatch hooks.
#include <gtest/gtest.h>
#include <muraven/device.h>
#include <muraven/runtime.h>
#include <platform/log_capture.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/base/cmd_record.h"
#include "core/base/cmd_table.h"
#include "core/base/log.h"
#include "core/entry/banner.h"
#include "core/entry/dispatch.h"
#include "core/entry/precheck.h"
#include "tests/tvk_test_util.h"

// A namespace-scope const has internal linkage in C++ unless it is declared extern, so without
// these declarations the test could not reach the two objects of the application it is linked
// with.
extern "C" const TA_PropertyBlock ta_property_block;
extern "C" const uint16_t __TVK_VERSION[3];

namespace {

using Buffer = std::vector<uint8_t>;

// Dereferenced during static initialisation with no check, so the literal has to stay a
// well-formed UUID.
const TEE_UUID kTolvenmark = *muraven::parse_uuid("ffffffff-0000-0000-0000-000000000030");
// Parameter 0 is a memory reference the application may read and write; the zeros mark parameters
// 1 to 3 as unused.
constexpr uint32_t kInout = TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_INOUT, 0, 0, 0);
const char kBanner[] = "[TVK] (MURAVENTA):TA.x32.VERSION_NUMBER=3.2.3.BASELINE=29834273.S.MURAVEN";

// Fills the buffer with a pattern in which any byte the application changes or moves shows up
// against a copy. The step of 13 is odd, so values repeat only after 256 bytes: byte 0 is 1, byte
// 1 is 14, byte 20 is 261 mod 256 = 5. The code and the identifier are written over the pattern.
Buffer message(uint32_t code, size_t size = CMD_MESSAGE_SIZE) {
    Buffer b(size);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 13 + 1);
    // Both words must fit in the first 8 bytes of the record; a shorter buffer keeps the bare
    // pattern instead of being written past its end.
    if (size >= MSG_RECORD + 8) {
        rec_put_u32(b.data(), MSG_RECORD + REC_CODE, code);
        rec_put_u32(b.data(), MSG_RECORD + REC_ID, 0x51);
    }
    return b;
}

// Gives each test a freshly reset device with the application registered and one session open.
// Hooks, log threshold and trailer outlive a session, so whatever a test changes there has to be
// undone in TearDown.
class TvkInvoke : public ::testing::Test {
protected:
    void SetUp() override {
        muraven::device::reset();
        // Registration comes before the open, which finds the application by its UUID.
        muraven::register_app(MURAVEN_LINKED_APP());
        ASSERT_EQ(session_.open(kTolvenmark), TEE_SUCCESS);
    }
    void TearDown() override {
        // The session is closed while the application is still loaded; shutdown then ends the
        // instance. The remaining calls put back the state that would otherwise leak into the next
        // test, such as a refusing hook or a raised threshold.
        session_.close();
        muraven::shutdown();
        ta_precheck_set_hook_for_testing(0, nullptr);
        ta_precheck_set_hook_for_testing(1, nullptr);
        log_set_threshold(3);
        cmd_trailer_set(-1, -2);
    }
    // Sends b as parameter 0. The reply is written into the same bytes, so a test that checks for
    // untouched bytes must copy b before the call.
    TEE_Result invoke(Buffer& b, uint32_t command = 0, uint32_t types = kInout,
                      muraven::Sharing sharing = muraven::Sharing::kShared) {
        TEE_Param params[4] = {};
        params[0].memref.buffer = b.data();
        params[0].memref.size = static_cast<uint32_t>(b.size());
        return session_.invoke(command, types, params, nullptr, sharing);
    }
    std::vector<std::string> lines() const { return tvktest::console_lines(capture_); }
    // Being a member, it is already capturing when SetUp opens the session, so the banner lands
    // here too. Tests that count lines clear it first. It is declared before session_ and
    // therefore destroyed after it.
    platform::log::Capture capture_;
    muraven::ClientSession session_;
};

TEST(TvkProperties, BlockAndVersion) {
    const TA_PropertyBlock& p = ta_property_block;
    const uint8_t uuid[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x30};
    EXPECT_EQ(std::memcmp(p.uuid, uuid, 16), 0);
    const uint8_t zero[4] = {};
    EXPECT_EQ(std::memcmp(p.flags, zero, 4), 0);
    EXPECT_EQ(p.word20, 0xFFFFFFFFu);
    EXPECT_EQ(p.word24, 0x00020000u);
    // Building the strings from the whole array compares the padding as well: 9 characters and 11
    // zeros make 20 bytes here, 17 and 3 make 20 for the description, 10 and 18 make 28 for the
    // group. A shorter text with stale bytes behind it would fail.
    EXPECT_EQ(std::string(p.version, sizeof p.version), std::string("ver.3.2.3") + std::string(11, '\0'));
    EXPECT_EQ(std::string(p.description, sizeof p.description), std::string("descr. Tolvenmark") + std::string(3, '\0'));
    EXPECT_EQ(p.word68, 1u);
    EXPECT_EQ(p.word72, 1u);
    EXPECT_EQ(p.word76, 7u);
    EXPECT_EQ(p.word80, 15u);
    EXPECT_EQ(std::string(p.group, sizeof p.group), std::string("vorlane_ta") + std::string(18, '\0'));
    EXPECT_EQ(__TVK_VERSION[0], 3);
    EXPECT_EQ(__TVK_VERSION[1], 2);
    EXPECT_EQ(__TVK_VERSION[2], 3);
}

// The banner, whatever the threshold; and the instance's create and destroy lines.
TEST(TvkBanner, SessionOpenAndKinds) {
    // Capturing has to start before the session opens, since the open is what prints the banner.
    platform::log::Capture capture;
    muraven::device::reset();
    muraven::register_app(MURAVEN_LINKED_APP());
    // At threshold 0 the create line is suppressed, so the banner must be the sole line.
    log_set_threshold(0);
    muraven::ClientSession session;
    ASSERT_EQ(session.open(kTolvenmark), TEE_SUCCESS);
    EXPECT_EQ(tvktest::console_lines(capture), std::vector<std::string>{kBanner});
    log_set_threshold(3);
    session.close();
    muraven::shutdown();

    capture.clear();
    // The second round starts from a new registration after the shutdown, so that the instance is
    // created and destroyed once more, now at threshold 3 with both lines visible around the
    // banner.
    muraven::register_app(MURAVEN_LINKED_APP());
    ASSERT_EQ(session.open(kTolvenmark), TEE_SUCCESS);
    session.close();
    muraven::shutdown();
    EXPECT_EQ(tvktest::console_lines(capture),
              (std::vector<std::string>{"[TVK] TVK_I [ta.te.cre]", kBanner, "[TVK] TVK_I [ta.te.d]"}));

    capture.clear();
    // Kinds 2 and 3 have letters of their own; 0 and 4 lie on either side of the known range and
    // fall back to NONE.
    for (int kind : {2, 3, 0, 4}) banner_print(kind);
    EXPECT_EQ(tvktest::console_lines(capture),
              (std::vector<std::string>{"[TVK] (MURAVENTA):D.x32.VERSION_NUMBER=3.2.3.BASELINE=29834273.S.MURAVEN",
                                        "[TVK] (MURAVENTA):L.x32.VERSION_NUMBER=3.2.3.BASELINE=29834273.S.MURAVEN",
                                        "[TVK] (MURAVENTA):NONE.x32.VERSION_NUMBER=3.2.3.BASELINE=29834273.S.MURAVEN",
                                        "[TVK] (MURAVENTA):NONE.x32.VERSION_NUMBER=3.2.3.BASELINE=29834273.S.MURAVEN"}));
}

// A refused buffer: TEE result 6, the buffer untouched, and one error record with the code.
TEST_F(TvkInvoke, RefusedBuffers) {
    // Each case breaks one rule while the rest of the call stays valid, so the code in the log
    // tells which check refused it: -505 for the size, -109 for the parameter type or for memory
    // that is not shared.
    struct {
        const char* name;
        size_t size;
        uint32_t types;
        muraven::Sharing sharing;
        int code;
    } cases[] = {
        {"one byte short", CMD_MESSAGE_SIZE - 1, kInout, muraven::Sharing::kShared, -505},
        {"one byte long", CMD_MESSAGE_SIZE + 1, kInout, muraven::Sharing::kShared, -505},
        {"input-only reference", CMD_MESSAGE_SIZE, TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_INPUT, 0, 0, 0),
         muraven::Sharing::kShared, -109},
        {"output-only reference", CMD_MESSAGE_SIZE, TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_OUTPUT, 0, 0, 0),
         muraven::Sharing::kShared, -109},
        {"value parameter", CMD_MESSAGE_SIZE, TEE_PARAM_TYPES(TEE_PARAM_TYPE_VALUE_INOUT, 0, 0, 0),
         muraven::Sharing::kShared, -109},
        {"private memory", CMD_MESSAGE_SIZE, kInout, muraven::Sharing::kPrivate, -109},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture_.clear();
        Buffer b = message(CMD_PAIR1_DESTROY, c.size);
        const Buffer sent = b;
        // A value parameter shares its storage with the memory reference, so the helper would pass
        // a pointer and a size as the two values. This case sends zeros instead, and b takes no
        // part in the call.
        if (c.types == TEE_PARAM_TYPES(TEE_PARAM_TYPE_VALUE_INOUT, 0, 0, 0)) {
            TEE_Param params[4] = {};
            EXPECT_EQ(session_.invoke(0, c.types, params), 6u);
        } else {
            EXPECT_EQ(invoke(b, 0, c.types, c.sharing), 6u);
        }
        EXPECT_EQ(b, sent);
        // The last number of the record is left open; the version and the code must match exactly.
        const std::regex record("\\[TVK\\] TVK_E 3\\.2\\.3_29834273> " + std::to_string(c.code) + " [0-9]+");
        std::vector<std::string> got = lines();
        // A refused call logs its start but no end line, hence two lines. The assertion stops the
        // test before got[1] could be read out of range.
        ASSERT_EQ(got.size(), 2u) << "start line and the error record";
        EXPECT_EQ(got[0], "[TVK] TVK_I [ta.te.s]");
        EXPECT_TRUE(std::regex_match(got[1], record)) << got[1];
    }
    // The types of parameters 1 to 3 are not looked at.
    Buffer b = message(CMD_PAIR1_DESTROY);
    EXPECT_EQ(invoke(b, 0, TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_INOUT, TEE_PARAM_TYPE_VALUE_INPUT, 0, 0)), 0u);
}

// Every code through the entry point: a command comes back with status 0 and result 1 (its
// stub's failure only in its own result word); any other code with -20, status 6, TEE result
// 0xFFFF0000 and every other byte as sent.
TEST_F(TvkInvoke, EveryCodeThroughTheEntryPoint) {
    log_set_threshold(7);
    std::vector<uint32_t> codes;
    for (uint32_t c = 0; c <= 0xFFF; ++c) codes.push_back(c);
    // These reach beyond the 12-bit range. 0x00010030 has the low bits of the known command 0x030,
    // so a lookup that cut the code short would wrongly accept it.
    for (uint32_t c : {0x80000010u, 0x00010030u, 0xFFFFFFFFu}) codes.push_back(c);
    for (uint32_t code : codes) {
        // The table itself decides what to expect, so a command added to it needs no change here.
        bool known = cmd_lookup(code) != nullptr;
        Buffer b = message(code);
        const Buffer sent = b;
        ASSERT_EQ(invoke(b, 0x1234), known ? 0u : 0xFFFF0000u) << std::hex << code;
        EXPECT_EQ(rec_get_u32(b.data(), MSG_REPLY_MARKER), 0x80001234u);
        EXPECT_EQ(rec_get_u32(b.data(), MSG_STATUS), known ? 0u : 6u);
        EXPECT_EQ(rec_get_i32(b.data(), MSG_RESULT), known ? 1 : -20);
        // Bytes 0 to 7 and 20 to 23 must survive for known and unknown codes alike. That leaves
        // bytes 8 to 19, exactly the room for the three reply words checked above.
        EXPECT_TRUE(std::equal(b.begin(), b.begin() + 8, sent.begin()));
        EXPECT_TRUE(std::equal(b.begin() + 20, b.begin() + 24, sent.begin() + 20));
        if (!known) {
            // Checked for unknown codes alone, because a handler that runs may write its results
            // into the record.
            ASSERT_TRUE(std::equal(b.begin() + MSG_RECORD, b.end(), sent.begin() + MSG_RECORD)) << std::hex << code;
        }
    }
}

// A handler that fails (destroying a pairing that does not exist) still gives TEE result 0,
// status 0 and dispatcher result 1; the reply marker echoes any identifier with the top bit set.
TEST_F(TvkInvoke, HandlerFailureAndReplyMarker) {
    // The last two identifiers already have the top bit set and must come back unchanged, which
    // tells an OR from an addition.
    for (uint32_t id : {0u, 1u, 0x7FFFFFFFu, 0x80000005u, 0xFFFFFFFFu}) {
        capture_.clear();
        Buffer b = message(CMD_PAIR1_DESTROY);
        ASSERT_EQ(invoke(b, id), 0u);
        EXPECT_EQ(rec_get_u32(b.data(), MSG_REPLY_MARKER), id | 0x80000000u);
        EXPECT_EQ(rec_get_u32(b.data(), MSG_STATUS), 0u);
        EXPECT_EQ(rec_get_i32(b.data(), MSG_RESULT), 1);
        // The handler's own result word, inside the record; the -17 appears here and in the log
        // but not in the reply header.
        EXPECT_EQ(rec_get_i32(b.data(), MSG_RECORD + 8), -17);
        const std::vector<std::string> got = lines();
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[0], "[TVK] TVK_I [ta.te.s]");
        EXPECT_EQ(got[1], "[TVK] TVK_I [ta.cmd] 0x030");
        // rfind with position 0 tests for a prefix, so the number that ends the record is not
        // compared.
        EXPECT_EQ(got[2].rfind("[TVK] TVK_E 3.2.3_29834273> -17 ", 0), 0u) << got[2];
        EXPECT_EQ(got[3], "[TVK] TVK_I [ta.te.e]");
    }
}

// The value should reach the client as the result word, so it differs from the -20 of an unknown
// code and the 1 of a dispatched command.
int refuse() { return -7; }

// A pre-check that refuses: the dispatcher does not run (no trailer noted, no handler), and the
// reply says the command was not carried out.
TEST_F(TvkInvoke, RefusingPrecheckIsNotReportedAsDone) {
    for (int index : {0, 1}) {
        SCOPED_TRACE(index);
        ta_precheck_set_hook_for_testing(index, refuse);
        // Marks the trailer with values the test can recognise; if the dispatcher ran, it would
        // note the trailer of this message over them.
        cmd_trailer_set(-1, -2);
        Buffer b = message(CMD_PAIR1_CREATE_SERVER);
        const Buffer sent = b;
        EXPECT_EQ(invoke(b, 9), 0xFFFF0000u);
        EXPECT_EQ(rec_get_u32(b.data(), MSG_STATUS), 6u);
        EXPECT_EQ(rec_get_i32(b.data(), MSG_RESULT), -7);
        EXPECT_EQ(rec_get_u32(b.data(), MSG_REPLY_MARKER), 0x80000009u);
        EXPECT_TRUE(std::equal(b.begin() + MSG_RECORD, b.end(), sent.begin() + MSG_RECORD));
        // Starting from zero, the two variables also show that the getter really wrote the marks
        // back.
        int32_t first = 0, second = 0;
        cmd_trailer_get(&first, &second);
        EXPECT_EQ(first, -1);
        EXPECT_EQ(second, -2);
        // Removed inside the loop so that the second round exercises hook 1 alone.
        ta_precheck_set_hook_for_testing(index, nullptr);
    }
    // With both hooks gone, each pre-check answers 1, which lets the command go on.
    EXPECT_EQ(ta_precheck(), 1);
    EXPECT_EQ(ta_precheck_word(0), 1);
}

}  // namespace
