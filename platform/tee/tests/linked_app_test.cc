// An application linked into the test binary, reached through MURAVEN_LINKED_APP(), as the
// unit tests of a trusted application do; and its console output.

#include <muraven/runtime.h>
#include <tee_internal_api.h>

#include <platform/log_capture.h>

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>

// A small application, made of this property block and its entry points, is registered in the test
// process and driven through a ClientSession, while a second test calls tee_printf directly. The
// sessions share g_sessions, whose value counts the open ones and whose address is the context
// handed to each session. Printed lines are checked through a Capture, which has to exist before
// anything is printed.
TA_PROPERTY_BLOCK = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x4c, 0x4b},
    {0, 0, 0, 0}, 0xFFFFFFFF, 0x00020000, "1", "linked", 1, 0, 7, 15, "vorlane_ta",
};

namespace {
int g_sessions = 0;
}

TEE_Result TA_CreateEntryPoint(void) { return TEE_SUCCESS; }
void TA_DestroyEntryPoint(void) { tee_printf("linked app destroyed\n"); }
TEE_Result TA_OpenSessionEntryPoint(uint32_t, TEE_Param*, void** context) {
    *context = &g_sessions;
    // Counted before printing, so the first session reports 1.
    ++g_sessions;
    tee_printf("session %d open", g_sessions);
    return TEE_SUCCESS;
}
void TA_CloseSessionEntryPoint(void*) { --g_sessions; }
TEE_Result TA_InvokeCommandEntryPoint(void* context, uint32_t command, uint32_t, TEE_Param params[4]) {
    // Proves that the pointer set at open comes back unchanged with each command.
    if (context != &g_sessions) return TEE_ERROR_BAD_STATE;
    params[0].value.a = command + 1;
    return TEE_SUCCESS;
}

namespace {

TEST(LinkedAppTest, HarnessCallsTheLinkedEntryPoints) {
    platform::log::Capture capture;
    muraven::register_app(MURAVEN_LINKED_APP());
    TEE_UUID uuid = muraven::uuid_from_bytes(ta_property_block.uuid);
    EXPECT_EQ(muraven::uuid_text(uuid), "00000000-0000-0000-0000-000000004c4b");
    {
        muraven::ClientSession session;
        ASSERT_EQ(session.open(uuid), TEE_SUCCESS);
        EXPECT_EQ(g_sessions, 1);
        TEE_Param p[4] = {};
        // The application answers with the command number plus one, so 41 gives 42.
        ASSERT_EQ(session.invoke(41, TEE_PARAM_TYPES(TEE_PARAM_TYPE_VALUE_OUTPUT, 0, 0, 0), p), TEE_SUCCESS);
        EXPECT_EQ(p[0].value.a, 42u);
    }
    EXPECT_EQ(g_sessions, 0);
    // The destroy entry point runs during shutdown, so its line can only be looked for afterwards.
    muraven::shutdown();
    EXPECT_TRUE(capture.contains("session 1 open"));
    EXPECT_TRUE(capture.contains("linked app destroyed"));
}

// The return value counts the whole formatted text, newlines included, while the logged line is
// cut to 1023 characters and loses its trailing newlines. So 2000 characters and a newline return
// 2001 but log 1023.
TEST(LinkedAppTest, ConsoleLinesAreCutAndLoseTrailingNewlines) {
    const std::string long_line(2000, 'x');
    const char* long_text = long_line.c_str();
    struct Case {
        std::function<int()> print;
        int returned;
        std::string line;
    } cases[] = {
        {[] { return tee_printf("%s\n", "ready"); }, 6, "ready"},
        {[] { return tee_printf("%s", "ready\n\n"); }, 7, "ready"},
        {[&] { return tee_printf("%s\n", long_text); }, 2001, std::string(1023, 'x')},
        {[&] { return tee_printf("%s!\n", long_text); }, 2002, std::string(1023, 'x')},
        {[] { return tee_printf("<%s> %d\n", "ready", 7); }, 10, "<ready> 7"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // A new capture for each case keeps the count at exactly one line, even for text ending in
        // two newlines.
        platform::log::Capture capture;
        EXPECT_EQ(cases[i].print(), cases[i].returned) << "case " << i;
        auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u) << "case " << i;
        EXPECT_EQ(lines[0].tag, "tee");
        EXPECT_EQ(lines[0].message, cases[i].line) << "case " << i;
    }
}

}  // namespace
