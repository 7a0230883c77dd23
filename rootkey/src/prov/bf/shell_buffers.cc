// The provisioning application's shell buffers: two payload buffers from the TEE heap, sized by
// AppId 0 (the largest blob the application exchanges), and two header records.
#include "common/shell/shell_buffers.h"

#include "common/log/log.h"
#include "common/rk_errors.h"
#include "common/tee/crypto_alloc.h"
#include "prov/app_id/app_id_table.h"

#include <cstring>

namespace {

uint8_t requestHeader[SHELL_HEADER_SIZE];
uint8_t answerHeader[SHELL_HEADER_SIZE];

}  // namespace

int shellBuffersPrepare(ShellBuffers* buffers) {
    size_t limit = getAppIdMaxSize(APP_ID_PROV);
    std::memset(requestHeader, 0, sizeof requestHeader);
    std::memset(answerHeader, 0, sizeof answerHeader);
    buffers->requestHeader = requestHeader;
    buffers->answerHeader = answerHeader;
    buffers->payloadLimit = limit;
    buffers->requestPayload = static_cast<uint8_t*>(cryptoMalloc(limit));
    if (buffers->requestPayload == nullptr) {
        LOG_E("Failed to allocate memory.");
        return RK_ERR_NO_MEMORY;
    }
    buffers->answerPayload = static_cast<uint8_t*>(cryptoMalloc(limit));
    if (buffers->answerPayload == nullptr) {
        LOG_E("Failed to allocate memory.");
        return RK_ERR_NO_MEMORY;
    }
    return RK_OK;
}

void shellBuffersRelease(ShellBuffers* buffers) {
    // Requests carry signing requests and keyboxes: wiped before the heap has them back.
    uint8_t* payloads[] = {buffers->requestPayload, buffers->answerPayload};
    for (uint8_t* payload : payloads) {
        if (payload == nullptr) continue;
        explicit_bzero(payload, buffers->payloadLimit);
        cryptoFree(payload);
    }
    explicit_bzero(requestHeader, sizeof requestHeader);
    explicit_bzero(answerHeader, sizeof answerHeader);
    std::memset(buffers, 0, sizeof *buffers);
}
