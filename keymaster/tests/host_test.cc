// The keymaster application as the normal world reaches it: libteec to a tee-host process that
// loads the installed application by UUID.
#include <tee_client_api.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/km_asn1_util.h"
#include "tests/km_requests.h"

extern char** environ;

namespace {

using kmtest::Bytes;
using kmtest::encode_request;
using kmtest::servable;

constexpr size_t kOutSize = 8 + 102400;
// 00000000-0000-0000-0000-4b45594d5354
const TEEC_UUID kKeymaster = {0, 0, 0, {0, 0, 'K', 'E', 'Y', 'M', 'S', 'T'}};

class KmHost : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/km-host-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        socket_ = dir_ + "/tee.sock";
        std::vector<std::string> args = {TEE_HOST_PATH, "--socket", socket_, "--ta-dir", KEYMASTER_TA_DIR};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid_, TEE_HOST_PATH, nullptr, nullptr, argv.data(), environ), 0);
        for (int i = 0; i < 500 && !std::filesystem::exists(socket_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(TEEC_InitializeContext(socket_.c_str(), &context_), TEEC_SUCCESS);
        ASSERT_EQ(TEEC_OpenSession(&context_, &session_, &kKeymaster, TEEC_LOGIN_PUBLIC, nullptr, nullptr, nullptr),
                  TEEC_SUCCESS);
    }
    void TearDown() override {
        TEEC_CloseSession(&session_);
        TEEC_FinalizeContext(&context_);
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        std::filesystem::remove_all(dir_);
    }

    TEEC_Result invoke(Bytes& input, Bytes& output, uint32_t types) {
        TEEC_Operation op{};
        op.paramTypes = types;
        op.params[0].tmpref = {input.data(), input.size()};
        op.params[1].tmpref = {output.data(), output.size()};
        return TEEC_InvokeCommand(&session_, 0, &op, nullptr);
    }

    Bytes call(const Bytes& input_buffer) {
        Bytes input = input_buffer;
        Bytes output(kOutSize, 0xCC);
        EXPECT_EQ(invoke(input, output, kTypes), TEEC_SUCCESS);
        return output;
    }

    static constexpr uint32_t kTypes =
        TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE);

    std::string dir_, socket_;
    pid_t pid_ = -1;
    TEEC_Context context_{};
    TEEC_Session session_{};
};

Bytes with_length_word(Bytes framed, uint64_t length) {
    for (int i = 0; i < 8; i++) framed[i] = static_cast<uint8_t>(length >> (8 * i));
    return framed;
}

TEST_F(KmHost, DispatcherCaseTable) {
    struct {
        const char* name;
        std::function<Bytes()> input;
        int32_t err;
        uint32_t cmd;
    } cases[] = {
        {"102400-byte request is read (then gated)", [] { return kmtest::frame(kmtest::request_of_size(102400)); }, -64, 0},
        {"102401-byte length word is refused",
         [] { Bytes b = kmtest::frame(kmtest::request_of_size(102400)); b.push_back(0); return with_length_word(b, 102401); },
         -49, 0},
        {"key command before configure", [] { return kmtest::frame(encode_request(servable(2))); }, -64, 0},
        {"ungated command is served", [] { return kmtest::frame(encode_request(servable(35))); }, -100, 35},
        {"field that must be absent",
         [] { KM_INDATA* in = servable(2); in->int0 = kmtest::integer(1); return kmtest::frame(encode_request(in)); }, -32, 0},
        {"row's own presence error",
         [] { KM_INDATA* in = servable(10); km_asn1_string_free(in->bin0); in->bin0 = nullptr;
              return kmtest::frame(encode_request(in)); }, -21, 0},
        {"parameter too long",
         [] { KM_INDATA* in = servable(2); kmtest::add_param(in, kmtest::param(0x9000138E, nullptr, kmtest::octets(12289)));
              return kmtest::frame(encode_request(in)); }, -21, 0},
        {"check row without handler 33", [] { return kmtest::frame(encode_request(servable(33))); }, -38, 33},
        {"check row without handler 34", [] { return kmtest::frame(encode_request(servable(34))); }, -38, 34},
        {"handler without check row 42", [] { return kmtest::frame(encode_request(servable(42))); }, -38, 0},
        {"neither row nor handler", [] { return kmtest::frame(encode_request(servable(43))); }, -38, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kmtest::expect_response(call(c.input()), c.err, c.cmd);
    }
}

// (Whether the client's output copy is refreshed on a refusal is the transport's business; the
// in-process tests show the application writes nothing.)
TEST_F(KmHost, WrongParameterTypesAreRefused) {
    Bytes input = kmtest::frame(encode_request(servable(35)));
    Bytes output(kOutSize, 0xCC);
    for (uint32_t types : {TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_OUTPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE),
                           TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_INPUT, TEEC_NONE, TEEC_NONE),
                           TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_INPUT, TEEC_NONE)}) {
        EXPECT_EQ(invoke(input, output, types), TEEC_ERROR_BAD_PARAMETERS) << std::hex << types;
        EXPECT_EQ(kmtest::response_of(output), nullptr);
    }
}

TEST_F(KmHost, RegisteredSharedMemoryCarriesRequestAndResponse) {
    Bytes request = kmtest::frame(encode_request(servable(35)));
    TEEC_SharedMemory in{}, out{};
    in.size = request.size();
    in.flags = TEEC_MEM_INPUT;
    out.size = kOutSize;
    out.flags = TEEC_MEM_OUTPUT;
    ASSERT_EQ(TEEC_AllocateSharedMemory(&context_, &in), TEEC_SUCCESS);
    ASSERT_EQ(TEEC_AllocateSharedMemory(&context_, &out), TEEC_SUCCESS);
    memcpy(in.buffer, request.data(), request.size());
    TEEC_Operation op{};
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_WHOLE, TEEC_MEMREF_WHOLE, TEEC_NONE, TEEC_NONE);
    op.params[0].memref.parent = &in;
    op.params[1].memref.parent = &out;
    EXPECT_EQ(TEEC_InvokeCommand(&session_, 0, &op, nullptr), TEEC_SUCCESS);
    auto* bytes = static_cast<uint8_t*>(out.buffer);
    kmtest::expect_response(Bytes(bytes, bytes + kOutSize), -100, 35);
    TEEC_ReleaseSharedMemory(&in);
    TEEC_ReleaseSharedMemory(&out);
}

}  // namespace
