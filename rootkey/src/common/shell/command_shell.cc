/*
 * Carries one client command from shared memory to the dispatcher and back. The engine is started
 * and the private buffers are taken first; the request is then checked, copied in, executed on the
 * copy and answered over the same shared memory. The buffers are released on success and failure
 * alike once they have been requested. Errors found before the answer is written reach the client
 * only as the return value.
 */
#include "common/shell/command_shell.h"

#include "common/log/log.h"
#include "common/rk_errors.h"
#include "common/shell/client_cursor.h"
#include "common/shell/shell_buffers.h"
#include "crypto/key.h"
#include "logEncryptor/logEncryptor.h"

#include <teeq_ext.h>

#include <cstring>

namespace {

// Bytes are joined one at a time, so alignment doesn't matter and the order is little-endian: 07
// AB 00 00 reads as 0xAB07.
uint32_t read_u32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Negative results pass through as two's complement, so -1 is stored as FF FF FF FF.
void write_u32(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Steps from the parameter check to the answer; the caller owns and wipes the buffers.
int run_command(uint32_t paramTypes, TEE_Param* params, const ShellBuffers* buffers) {
    // Only the low four bits, the type of parameter 0, are compared; the other parameters' types
    // are ignored.
    if ((paramTypes & SHELL_PARAM_TYPE_MASK) != TEE_PARAM_TYPE_MEMREF_INOUT) {
        LOG_E("Invalid param_types.");
        return RK_ERR_INVALID_ARGUMENT;
    }
    void* shared = params[0].memref.buffer;
    size_t size = params[0].memref.size;
    // Must come before the first read, so that a reference the platform refuses is neither read
    // nor written.
    TEE_Result shm = TEEQ_IsREESharedMemory(SHELL_SHARED_MEMORY_ACCESS, shared, size);
    if (shm != TEE_SUCCESS) {
        LOG_E("Faild to check shared memory with ret=0x%X ", shm);
        return RK_ERR_INVALID_ARGUMENT;
    }
    if (size < SHELL_HEADER_SIZE) {
        LOG_E("Request data length (%zu) is too big Invalid argument.", size);
        return RK_ERR_LENGTH;
    }

    // The header is read once; the command and the length used from here on are the copies.
    ClientCursor request;
    clientCursorInit(&request, shared, size);
    clientCursorRead(&request, buffers->requestHeader, SHELL_HEADER_SIZE);
    uint32_t command = read_u32(buffers->requestHeader);
    uint32_t length = read_u32(buffers->requestHeader + 4);
    const size_t limit = buffers->payloadLimit;
    // The first test protects the private buffer, the second the client's: with a size of 108, a
    // length of 100 passes and 101 is refused.
    if (length > limit || length + SHELL_HEADER_SIZE > size ||
        !clientCursorRead(&request, buffers->requestPayload, length)) {
        LOG_E("Request data length (%d) is too big Invalid argument.", static_cast<int>(length));
        return RK_ERR_LENGTH;
    }

    // The handler is offered the full private capacity, which may exceed the client's room; that
    // fit is tested after it returns.
    size_t outputLength = limit;
    int result = taCmdExecute(command, buffers->requestPayload, length, buffers->answerPayload, &outputLength);
    write_u32(buffers->answerHeader, static_cast<uint32_t>(result));
    if (result != RK_OK) {
        LOG_E("Invoke Command data caused error! Ret = %d", result);
        // The log export takes over the answer payload and its length replaces the handler's,
        // while the header keeps the command's error code.
        int exported = exportEncryptedLog(buffers->answerPayload, limit);
        if (exported <= 0) {
            LOG_E("Failed to log encryption with error %d.", exported);
            return exported;
        }
        outputLength = static_cast<size_t>(exported);
    }
    if (outputLength > limit || outputLength + SHELL_HEADER_SIZE > size) {
        LOG_E("Wrapped data is too big (%d bytes)", static_cast<int>(outputLength));
        return RK_ERR_LENGTH;
    }
    write_u32(buffers->answerHeader + 4, static_cast<uint32_t>(outputLength));

    // Both writes were proven to fit above; the client's buffer is only touched once the whole
    // answer is known to fit.
    ClientCursor answer;
    clientCursorInit(&answer, shared, size);
    clientCursorWrite(&answer, buffers->answerHeader, SHELL_HEADER_SIZE);
    clientCursorWrite(&answer, buffers->answerPayload, outputLength);
    return result;
}

}  // namespace

void shellPrepareHook(int flags) { (void)flags; }

TEE_Result commandShellInvoke(uint32_t paramTypes, TEE_Param params[TEE_NUM_PARAMS]) {
    if (params == nullptr || params[0].memref.buffer == nullptr) {
        LOG_E("Invalid parameter.");
        return static_cast<TEE_Result>(RK_ERR_INVALID_ARGUMENT);
    }
    int result = cryptoEngineInit();
    if (result != RK_OK) return static_cast<TEE_Result>(result);
    shellPrepareHook(0);

    ShellBuffers buffers;
    // Members that a failed prepare never reaches are then null when the release sees them.
    std::memset(&buffers, 0, sizeof buffers);
    result = shellBuffersPrepare(&buffers);
    if (result == RK_OK) result = run_command(paramTypes, params, &buffers);
    shellBuffersRelease(&buffers);
    return static_cast<TEE_Result>(result);
}
