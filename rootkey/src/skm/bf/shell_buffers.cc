// The service key manager's shell buffers: two fixed arrays of header + payload, so the command
// path allocates nothing.
#include "common/shell/shell_buffers.h"

#include "skm/skm_limits.h"

#include <cstring>

namespace {

constexpr size_t kShellBufferSize = SHELL_HEADER_SIZE + SKM_PAYLOAD_LIMIT;  // 8200

uint8_t requestBuffer[kShellBufferSize];
uint8_t answerBuffer[kShellBufferSize];

}  // namespace

int shellBuffersPrepare(ShellBuffers* buffers) {
    std::memset(requestBuffer, 0, sizeof requestBuffer);
    std::memset(answerBuffer, 0, sizeof answerBuffer);
    buffers->requestHeader = requestBuffer;
    buffers->requestPayload = requestBuffer + SHELL_HEADER_SIZE;
    buffers->answerHeader = answerBuffer;
    buffers->answerPayload = answerBuffer + SHELL_HEADER_SIZE;
    buffers->payloadLimit = SKM_PAYLOAD_LIMIT;
    return 0;
}

void shellBuffersRelease(ShellBuffers* buffers) {
    // Requests carry device-root-key blobs and answers sealed keys: nothing stays behind.
    explicit_bzero(requestBuffer, sizeof requestBuffer);
    explicit_bzero(answerBuffer, sizeof answerBuffer);
    std::memset(buffers, 0, sizeof *buffers);
}
