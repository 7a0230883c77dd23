// The BETP client's registration, PAL and dispatch. Opening follows discovery: when CHPP
// matches the client with the chip's BETP service the client sends its open request, and
// the open response tells the router that the device is enabled.
#include <string.h>

#include <chpp/memory.h>
#include <chpp/transport.h>

#include "chpp/chpp_betp.h"
#include "util/host/lal_host_services.h"
#include "util/log/lal_log.h"

// Ties CHPP's client framework to a small PAL of open, close and send. The kBetpClient table gives
// CHPP the callbacks; a match and a reset both send an open request, whose answer comes back
// through chppDispatchBetpResponse. Outgoing batches become one notification datagram, while chip
// notifications are parsed into a list and handed to the stored callbacks. One static context
// serves registration, requests and sending. The PAL's open must have stored the callbacks before
// chip messages arrive, since without them a message is answered as unsupported.
extern "C" const uint8_t kChppBetpClientUuid[16] = {0xb4, 0x34, 0xc1, 0x4d, 0x9c, 0x66, 0x46, 0xc7,
                                                     0x8f, 0xf9, 0xf5, 0xd9, 0x10, 0xa4, 0xd2, 0xbd};

namespace {

ChppBetpClientState betpClientContext;
const chrePalSystemApi* g_system_api = nullptr;
// Kept as a pointer, not copied, so the caller's struct must outlive the client's use of it.
const chrePalBetpCallbacks* g_callbacks = nullptr;

void chppBetpClientNotifyReset(void* clientContext);
void chppBetpClientNotifyMatch(void* clientContext);
bool chppBetpClientInit(void*, uint8_t, ChppVersion) { return true; }
void chppBetpClientDeinit(void*) {}

// The UUID bytes repeat kChppBetpClientUuid, so a change to one must be made in both.
const ChppClient kBetpClient = {
    {{0xb4, 0x34, 0xc1, 0x4d, 0x9c, 0x66, 0x46, 0xc7, 0x8f, 0xf9, 0xf5, 0xd9, 0x10, 0xa4, 0xd2, 0xbd}, {1, 0, 0}},
    chppBetpClientNotifyReset,
    chppBetpClientNotifyMatch,
    chppDispatchBetpResponse,
    chppDispatchBetpNotification,
    chppBetpClientInit,
    chppBetpClientDeinit,
    2,
    sizeof(ChppAppHeader),
};

void chppBetpClientNotifyReset(void* clientContext) {
    auto* c = static_cast<ChppBetpClientState*>(clientContext);
    // Requests left from before the reset are ended first, so that none is still pending when the
    // new open request goes out.
    chppClientCloseOpenRequests(&c->client, &kBetpClient, false);
    CHPP_LOGI("BETP client reopening from state=%u", c->client.openState);
    chppClientSendOpenRequest(&c->client, &c->rRState[CHPP_BETP_OPEN], CHPP_BETP_OPEN, false);
}

void chppBetpClientNotifyMatch(void* clientContext) {
    auto* c = static_cast<ChppBetpClientState*>(clientContext);
    CHPP_LOGD("BETP client matched with service");
    // Success here means that the request was sent; openState changes later, when the response is
    // dispatched.
    if (chppClientSendOpenRequest(&c->client, &c->rRState[CHPP_BETP_OPEN], CHPP_BETP_OPEN, false))
        CHPP_LOGI("BETP client sent open request");
    else
        CHPP_LOGE("BETP client failed to send open request");
}

bool chppBetpClientOpen(const chrePalSystemApi* systemApi, const chrePalBetpCallbacks* callbacks) {
    g_system_api = systemApi;
    g_callbacks = callbacks;
    CHPP_LOGD("BETP client opening");
    // Nothing goes to the chip here: the state rests at closed until a match or reset sends the
    // open request.
    betpClientContext.client.openState = CHPP_OPEN_STATE_CLOSED;
    return true;
}

void chppBetpClientClose(void) {
    ChppAppHeader* request = chppAllocClientRequestCommand(&betpClientContext.client, CHPP_BETP_CLOSE);
    if (!request) {
        CHPP_LOG_OOM();
        return;
    }
    // Blocks for the chip's answer. If the wait fails, openState keeps its value and the
    // outstanding requests are left alone.
    if (chppSendTimestampedRequestAndWait(&betpClientContext.client, &betpClientContext.rRState[CHPP_BETP_CLOSE], request,
                                          sizeof *request)) {
        betpClientContext.client.openState = CHPP_OPEN_STATE_CLOSED;
        chppClientCloseOpenRequests(&betpClientContext.client, &kBetpClient, true);
    }
}

void chppBetpClientSend(ChppBetpMessage* messages, uint32_t count) {
    log_uni_text_stated_source_util(LAL_LOG_INFO, "CHPP batching %d messages for AP->GNSS TX", static_cast<int>(count));
    uint8_t* buffer = nullptr;
    size_t length = 0;
    const bool converted = chppSendGnssMessageConvert(messages, count, &buffer, &length);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "CHPP converted %d messages to %d CHPP bytes for AP->GNSS TX",
                                    static_cast<int>(count), static_cast<int>(length));
    // Conversion fails for an empty batch, a message too long for a 16-bit record size, or lack of
    // memory. The replacement buffer holds the header alone.
    if (!converted) {  // still announced to the chip, with an error
        length = sizeof(ChppAppHeader);
        buffer = static_cast<uint8_t*>(chppMalloc(length));
        if (!buffer) {
            CHPP_LOG_OOM();
            return;
        }
    }
    // The length tells the two cases apart: a bare 6-byte header is below 7 and carries the error,
    // while one empty message already gives 6 + 20 + 20 = 46 bytes and no error.
    const ChppAppHeader header = {betpClientContext.client.handle, CHPP_MESSAGE_TYPE_CLIENT_NOTIFICATION, 0,
                                  static_cast<uint8_t>(length < 7 ? CHPP_APP_ERROR_INVALID_LENGTH : CHPP_APP_ERROR_NONE),
                                  CHPP_BETP_HOST_MESSAGES};
    // The converter reserved these leading bytes and left them zero, so no record is overwritten.
    memcpy(buffer, &header, sizeof header);
    chppEnqueueTxDatagramOrFail(&chppTransportContext, buffer, length);
}

const chrePalBetpApi kBetpApi = {CHPP_BETP_PAL_VERSION, chppBetpClientOpen, chppBetpClientClose, chppBetpClientSend};

}  // namespace

extern "C" {

void chppRegisterBetpClient(ChppAppState* app) {
    chppRegisterClient(app, &betpClientContext, &betpClientContext.client, betpClientContext.rRState, &kBetpClient);
}

void chppDeregisterBetpClient(ChppAppState*) {}

ChppBetpClientState* getChppBetpClientState(void) { return &betpClientContext; }

const chrePalBetpApi* chppPalBetpGetApi(uint32_t requestedApiVersion) {
    // The top byte alone decides: versions that differ in the lower 24 bits get the same table,
    // and another top byte gets null.
    return (requestedApiVersion >> 24) == (CHPP_BETP_PAL_VERSION >> 24) ? &kBetpApi : nullptr;
}

ChppAppErrorCode chppDispatchBetpResponse(void* clientContext, uint8_t* buf, size_t len) {
    auto* c = static_cast<ChppBetpClientState*>(clientContext);
    if (len < sizeof(ChppAppHeader)) return CHPP_APP_ERROR_INVALID_LENGTH;
    ChppAppHeader header;
    memcpy(&header, buf, sizeof header);
    // Must come before the next step, which uses the command as an index into rRState.
    if (header.command > CHPP_BETP_CLOSE) return CHPP_APP_ERROR_INVALID_COMMAND;
    if (!chppClientTimestampResponse(&c->client, &c->rRState[header.command], &header))
        return CHPP_APP_ERROR_UNEXPECTED_RESPONSE;
    if (header.command == CHPP_BETP_OPEN) {
        chppClientProcessOpenResponse(&c->client, buf, len);
        // A refused open leaves the state short of opened, and the router is then not told.
        if (c->client.openState == CHPP_OPEN_STATE_OPENED) lal_host_services()->router_opstate(true);
    }
    return CHPP_APP_ERROR_NONE;
}

ChppAppErrorCode chppDispatchBetpNotification(void*, uint8_t* buf, size_t len) {
    if (len < sizeof(ChppAppHeader)) return CHPP_APP_ERROR_INVALID_LENGTH;
    ChppAppHeader header;
    memcpy(&header, buf, sizeof header);
    if (header.command == CHPP_BETP_CHIP_MESSAGES) return chppBetpHostMessagesNotification(buf, len);
    return CHPP_APP_ERROR_INVALID_COMMAND;
}

ChppAppErrorCode chppBetpHostMessagesNotification(const uint8_t* notification, size_t length) {
    if (length < sizeof(ChppAppHeader)) return CHPP_APP_ERROR_INVALID_LENGTH;
    ChppBetpMessage* list = nullptr;
    uint32_t count = 0;
    // On failure the parser has already freed its list, so there is nothing to release here.
    if (!chppBetpParseHostMessages(notification + sizeof(ChppAppHeader), length - sizeof(ChppAppHeader), &list, &count)) {
        CHPP_LOGE("Failed to convert BETP message with len=%zu", length - sizeof(ChppAppHeader));
        return CHPP_APP_ERROR_INVALID_LENGTH;
    }
    if (!g_callbacks || !g_callbacks->sendHostMessages) {
        chppFree(list);
        return CHPP_APP_ERROR_UNSUPPORTED;
    }
    // The list is a separate allocation, but its data pointers lead into the notification buffer,
    // so the callback must finish with the data before it returns.
    g_callbacks->sendHostMessages(list, count);  // releases the list
    return CHPP_APP_ERROR_NONE;
}

}  // extern "C"
