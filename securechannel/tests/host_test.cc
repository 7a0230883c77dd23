// securechannel: the installed application as the normal world reaches it: libteec to a tee-host
// process that loads it by UUID from the staged tee/ folder.
#include <tee_client_api.h>

#include <gtest/gtest.h>
#include <platform/temp_folder.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/cmd_record.h"

extern char** environ;

namespace {

// ffffffff-0000-0000-0000-000000000030
const TEEC_UUID kTolvenmark = {0xFFFFFFFFu, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x30}};

class TvkHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.ok());
        socket_ = dir_ + "/tee.sock";
        console_ = dir_ + "/console.txt";
        // A fixed root key: a device of its own that leaves no key file behind.
        std::vector<std::string> args = {TEE_HOST_PATH, "--socket", socket_, "--ta-dir", TOLVENMARK_TA_DIR,
                                         "--root-key", std::string(64, '5')};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The host's console (its stderr, where applications print) goes to a file we read.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, console_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(posix_spawn(&pid_, TEE_HOST_PATH, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 500 && !std::filesystem::exists(socket_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(TEEC_InitializeContext(socket_.c_str(), &context_), TEEC_SUCCESS);
        ASSERT_EQ(TEEC_OpenSession(&context_, &session_, &kTolvenmark, TEEC_LOGIN_PUBLIC, nullptr, nullptr, nullptr),
                  TEEC_SUCCESS);
    }
    void TearDown() override { stop(); }
    void stop() {
        if (pid_ < 0) return;
        TEEC_CloseSession(&session_);
        TEEC_FinalizeContext(&context_);
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    std::string console() const {
        std::ifstream in(console_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    platform::TempFolder folder_{"tvk-host-test"};
    const std::string dir_ = folder_.path();
    std::string socket_, console_;
    pid_t pid_ = -1;
    TEEC_Context context_{};
    TEEC_Session session_{};
};

TEST_F(TvkHost, BannerAndReplyMarker) {
    for (uint32_t id : {0u, 7u, 0x7FFFFFFFu, 0x80000123u}) {
        std::vector<uint8_t> buffer(CMD_MESSAGE_SIZE, 0x5A);
        rec_put_u32(buffer.data(), MSG_RECORD + REC_CODE, 0x030);
        TEEC_Operation op{};
        op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
        op.params[0].tmpref = {buffer.data(), buffer.size()};
        ASSERT_EQ(TEEC_InvokeCommand(&session_, id, &op, nullptr), TEEC_SUCCESS) << id;
        EXPECT_EQ(rec_get_u32(buffer.data(), MSG_REPLY_MARKER), id | 0x80000000u);
        EXPECT_EQ(rec_get_u32(buffer.data(), MSG_STATUS), 0u);
        EXPECT_EQ(rec_get_i32(buffer.data(), MSG_RESULT), 1);
        EXPECT_EQ(buffer[0], 0x5A);
    }
    // A size the application refuses comes back as its plain 6.
    std::vector<uint8_t> small(CMD_MESSAGE_SIZE - 1, 0);
    TEEC_Operation op{};
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    op.params[0].tmpref = {small.data(), small.size()};
    EXPECT_EQ(TEEC_InvokeCommand(&session_, 1, &op, nullptr), 6u);
    stop();
    const std::string text = console();
    EXPECT_NE(text.find("[TVK] (MURAVENTA):TA.x32.VERSION_NUMBER=3.2.3.BASELINE=29834273.S.MURAVEN\n"),
              std::string::npos)
        << text;
}

// The wrap self-test through libteec and tee-host: the application wraps for itself as the
// loaded application, and only the result word reports it.
TEST_F(TvkHost, WrapSelfTestAnswersOne) {
    std::vector<uint8_t> buffer(CMD_MESSAGE_SIZE, 0);
    rec_put_u32(buffer.data(), MSG_RECORD + REC_CODE, 0x483);
    TEEC_Operation op{};
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    op.params[0].tmpref = {buffer.data(), buffer.size()};
    ASSERT_EQ(TEEC_InvokeCommand(&session_, 0, &op, nullptr), TEEC_SUCCESS);
    EXPECT_EQ(rec_get_i32(buffer.data(), MSG_RESULT), 1);
    EXPECT_EQ(rec_get_i32(buffer.data(), MSG_RECORD + DOP_STATUS), 1);
}

}  // namespace
