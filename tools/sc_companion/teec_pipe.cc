// sc_companion: the companion's way into one device. Connects to a tee-host socket through
// libteec, opens a session to the secure-channel application and, for every command buffer
// read from standard input, invokes it and writes back the invocation's result (u32 little-
// endian) followed by the buffer as the application returned it. Ends at end of input.
//
//   sc_teec_pipe SOCKET
#include <tee_client_api.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr size_t kMessageSize = 82220;  // the application's command buffer
// ffffffff-0000-0000-0000-000000000030
const TEEC_UUID kApplication = {0xFFFFFFFFu, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x30}};

bool read_full(uint8_t* buffer, size_t size) {
    return std::fread(buffer, 1, size, stdin) == size;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sc_teec_pipe SOCKET\n");
        return 2;
    }
    TEEC_Context context{};
    TEEC_Session session{};
    if (TEEC_InitializeContext(argv[1], &context) != TEEC_SUCCESS) {
        std::fprintf(stderr, "sc_teec_pipe: cannot connect to %s\n", argv[1]);
        return 1;
    }
    if (TEEC_OpenSession(&context, &session, &kApplication, TEEC_LOGIN_PUBLIC, nullptr, nullptr, nullptr) !=
        TEEC_SUCCESS) {
        std::fprintf(stderr, "sc_teec_pipe: cannot open a session\n");
        TEEC_FinalizeContext(&context);
        return 1;
    }
    std::vector<uint8_t> buffer(kMessageSize);
    while (read_full(buffer.data(), buffer.size())) {
        TEEC_Operation op{};
        op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
        op.params[0].tmpref = {buffer.data(), buffer.size()};
        const uint32_t result = TEEC_InvokeCommand(&session, 0, &op, nullptr);
        const uint8_t word[4] = {static_cast<uint8_t>(result), static_cast<uint8_t>(result >> 8),
                                 static_cast<uint8_t>(result >> 16), static_cast<uint8_t>(result >> 24)};
        if (std::fwrite(word, 1, 4, stdout) != 4 || std::fwrite(buffer.data(), 1, buffer.size(), stdout) != buffer.size() ||
            std::fflush(stdout) != 0) {
            break;
        }
    }
    TEEC_CloseSession(&session);
    TEEC_FinalizeContext(&context);
    return 0;
}
