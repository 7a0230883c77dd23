// Both device-root-key applications as the normal world reaches them: libteec to a tee-host
// process that loads the installed applications by UUID.
#include <tee_client_api.h>

#include "log_export_reader.h"
#include "rk_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using rktest::Bytes;

struct App {
    const char* name;
    friend void PrintTo(const App& app, std::ostream* os) { *os << app.name; }
    TEEC_UUID uuid;
    uint32_t limit;
};

// 00000000-0000-0000-0000-000000534b4d and 00000000-0000-0000-0000-505256544545.
const App kServiceKeyManager = {"ORMSEAL#SKM", {0, 0, 0, {0, 0, 0, 0, 0, 'S', 'K', 'M'}}, 8192};
const App kProvisioning = {"ORMSEAL#PROV", {0, 0, 0, {0, 0, 'P', 'R', 'V', 'T', 'E', 'E'}}, 32760};

constexpr uint32_t kInOut = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
constexpr uint32_t kSupportsDrkV2 = 0xAB07;

Bytes command_buffer(uint32_t command, uint32_t length, size_t size) {
    Bytes buffer(size, 0x5A);
    for (int i = 0; i < 4; ++i) {
        buffer[i] = static_cast<uint8_t>(command >> (8 * i));
        buffer[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    return buffer;
}

int32_t word(const Bytes& buffer, size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | buffer[offset + static_cast<size_t>(i)];
    return static_cast<int32_t>(value);
}

class RootkeyHostTest : public ::testing::TestWithParam<App> {
protected:
    void SetUp() override {
        socket_ = dir_.path("tee.sock");
        console_ = dir_.path("console.txt");
        std::vector<std::string> args = {TEE_HOST_PATH, "--socket", socket_, "--ta-dir", ROOTKEY_TA_DIR};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The applications' console lines go to tee-host's stderr: kept to compare with the log.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, console_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(posix_spawn(&pid_, TEE_HOST_PATH, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 500 && !std::filesystem::exists(socket_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(TEEC_InitializeContext(socket_.c_str(), &context_), TEEC_SUCCESS);
        ASSERT_EQ(TEEC_OpenSession(&context_, &session_, &GetParam().uuid, TEEC_LOGIN_PUBLIC, nullptr, nullptr,
                                   nullptr),
                  TEEC_SUCCESS);
    }
    void TearDown() override {
        if (pid_ < 0) return;
        TEEC_CloseSession(&session_);
        TEEC_FinalizeContext(&context_);
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

    int32_t invoke(Bytes& buffer, uint32_t types = kInOut, uint32_t gpCommand = 0) {
        TEEC_Operation op{};
        op.paramTypes = types;
        op.params[0].tmpref = {buffer.data(), buffer.size()};
        uint32_t origin = 0;
        return static_cast<int32_t>(TEEC_InvokeCommand(&session_, gpCommand, &op, &origin));
    }

    // The application's console lines so far, waiting briefly until `count` have arrived.
    std::vector<std::string> console_lines(size_t count) {
        std::vector<std::string> lines;
        for (int attempt = 0; attempt < 200; ++attempt) {
            lines.clear();
            std::ifstream in(console_);
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("I/tee: ", 0) == 0) lines.push_back(line.substr(7));
            }
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    }

    rktest::ScratchDir dir_;
    std::string socket_;
    std::string console_;
    pid_t pid_ = -1;
    TEEC_Context context_{};
    TEEC_Session session_{};
};

TEST_P(RootkeyHostTest, ProtocolQueryAnswersZeroWhateverTheGlobalPlatformId) {
    for (uint32_t gpCommand : {0u, 7u, 0xB810u}) {
        Bytes buffer = command_buffer(kSupportsDrkV2, 0, 8);
        ASSERT_EQ(invoke(buffer, kInOut, gpCommand), 0);
        EXPECT_EQ(buffer, Bytes(8, 0));
    }
}

TEST_P(RootkeyHostTest, ShellRefusals) {
    const uint32_t limit = GetParam().limit;
    struct Case {
        const char* name;
        Bytes buffer;
        uint32_t types;
        int32_t expected;
        bool sentToTheApplication;  // an output reference reaches the application zero-filled
    };
    const Case cases[] = {
        {"input reference", command_buffer(kSupportsDrkV2, 0, 8),
         TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE), -12002, true},
        {"output reference", command_buffer(kSupportsDrkV2, 0, 8),
         TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE), -12002, false},
        {"header length one past the limit", command_buffer(kSupportsDrkV2, limit + 1, 8 + limit + 1), kInOut, -12003,
         true},
    };
    for (const Case& c : cases) {
        Bytes buffer = c.buffer;
        EXPECT_EQ(invoke(buffer, c.types), c.expected) << c.name;
        if (c.sentToTheApplication) {
            EXPECT_EQ(buffer, c.buffer) << c.name;
        }
    }
}

TEST_P(RootkeyHostTest, UnknownCommandAnswersTheEncryptedRing) {
    Bytes buffer = command_buffer(0xDEAD, 0, 8 + GetParam().limit);
    ASSERT_EQ(invoke(buffer), -12001);
    ASSERT_EQ(word(buffer, 0), -12001);
    int32_t length = word(buffer, 4);
    ASSERT_GE(length, 284);
    // The ring held the banner of the session and the two lines of the failed command.
    std::vector<std::string> lines = console_lines(5);
    ASSERT_EQ(lines.size(), 5u);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    text.push_back('\0');
    EXPECT_NE(text.find(std::string(" ") + GetParam().name + " trustlet v"), std::string::npos) << text;
    EXPECT_NE(text.find("Not supported command : 0xDEAD\n"), std::string::npos) << text;
    if (!rktest::log_key_is_test_key()) GTEST_SKIP() << "the build embeds another log key";
    auto opened = rktest::open_log_export(Bytes(buffer.begin() + 8, buffer.begin() + 8 + length));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, Bytes(text.begin(), text.end()));
}

INSTANTIATE_TEST_SUITE_P(BothApplications, RootkeyHostTest, ::testing::Values(kServiceKeyManager, kProvisioning),
                         [](const auto& info) { return std::string(info.param.name).substr(8); });

}  // namespace
