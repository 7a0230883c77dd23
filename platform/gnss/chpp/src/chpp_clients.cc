// The application layer's client side: registration, request headers and their
// request-response states, open handling, routing of received datagrams to their client,
// discovery matches by UUID, and the loopback client.
#include <string.h>
#include <time.h>

#include "chpp/clients.h"
#include "chpp/memory.h"
#include "chpp/transport.h"

namespace {

// Clients are registered first and get a handle when discovery finds their UUID; from then on,
// datagrams with that handle go to their dispatch functions. A request takes the next transaction
// number, is stamped in its request-response state and passes to the transport together with its
// buffer. A blocking sender then sleeps until the routing code sets syncResponseReady under
// syncResponseMutex. Loopback has a fixed handle and skips the client table, so it needs no
// discovery; its echo is passed through ChppAppState under loopbackMutex.
constexpr uint64_t kLoopbackTimeoutNs = 5000000000ull;

// The initialized test matters because an unmatched client's handle is 0, and a datagram with
// handle 0 would otherwise reach it.
ChppRegisteredClient* by_handle(ChppAppState* app, uint8_t handle) {
    for (uint8_t i = 0; i < app->clientCount; i++)
        if (app->clients[i].state->handle == handle && app->clients[i].state->initialized) return &app->clients[i];
    return nullptr;
}

// Consumes buf whether it succeeds or fails, so callers must neither read nor free it afterwards.
bool enqueue(ChppClientState* state, void* buf, size_t len) {
    if (!state->appContext || !state->appContext->transportContext) {
        chppFree(buf);
        return false;
    }
    return chppEnqueueTxDatagramOrFail(state->appContext->transportContext, buf, len);
}

void timestamp_request(ChppOutgoingRequestState* rr, uint8_t transaction) {
    rr->requestTimeNs = chppGetCurrentTimeNs();
    // Zero marks a state with no request pending, so a clock reading of 0 is stored as 1.
    if (rr->requestTimeNs == 0) rr->requestTimeNs = 1;
    rr->responseTimeNs = 0;
    rr->transaction = transaction;
}

}  // namespace

extern "C" {

// Must run before any chppRegisterClient, since it resets the client count.
void chppAppInitWithClientServiceSet(ChppAppState* app, ChppTransportState* transport, uint32_t clientServiceSet) {
    app->transportContext = transport;
    app->clientServiceSet = clientServiceSet;
    app->clientCount = 0;
    pthread_mutex_init(&app->loopbackMutex, nullptr);
    pthread_cond_init(&app->loopbackCond, nullptr);
    app->loopbackResponse = nullptr;
    app->loopbackResponseLen = 0;
    app->loopbackTransaction = 0;
}

void chppAppDeinit(ChppAppState* app) {
    for (uint8_t i = 0; i < app->clientCount; i++) {
        ChppRegisteredClient& c = app->clients[i];
        // Only clients whose init succeeded are deinitialised, and this happens while their mutex
        // and condition variable still exist.
        if (c.state->initialized && c.client->deinitFunctionPtr) c.client->deinitFunctionPtr(c.context);
        c.state->initialized = 0;
        chppConditionVariableDeinit(&c.state->syncResponseCv);
        chppMutexDeinit(&c.state->syncResponseMutex);
    }
    app->clientCount = 0;
    chppFree(app->loopbackResponse);
    app->loopbackResponse = nullptr;
    // No thread may still be waiting here or holding the mutex, as destroying either in use is
    // undefined.
    pthread_cond_destroy(&app->loopbackCond);
    pthread_mutex_destroy(&app->loopbackMutex);
    chppPalSystemApiDeinit(app);
    app->transportContext = nullptr;
}

// Keeps the pointers without copying what they point to, so all of it must live until
// chppAppDeinit. rRStates needs at least client->rRStateCount entries.
void chppRegisterClient(ChppAppState* app, void* clientContext, ChppClientState* clientState,
                        ChppOutgoingRequestState* rRStates, const ChppClient* client) {
    if (app->clientCount >= CHPP_MAX_CLIENTS) {
        CHPP_LOGE("Max clients registered");
        return;
    }
    clientState->appContext = app;
    clientState->rRStates = rRStates;
    clientState->handle = 0;
    clientState->transaction = 0;
    clientState->openState = CHPP_OPEN_STATE_CLOSED;
    clientState->initialized = 0;
    clientState->syncResponseReady = 0;
    chppMutexInit(&clientState->syncResponseMutex);
    chppConditionVariableInit(&clientState->syncResponseCv);
    for (uint16_t i = 0; i < client->rRStateCount; i++) rRStates[i] = ChppOutgoingRequestState{0, 0, 0};
    app->clients[app->clientCount++] = ChppRegisteredClient{clientContext, clientState, rRStates, client};
}

ChppAppHeader* chppAllocClientRequestCommand(ChppClientState* clientState, uint16_t command) {
    auto* h = static_cast<ChppAppHeader*>(chppMalloc(sizeof(ChppAppHeader)));
    if (!h) return nullptr;
    h->handle = clientState->handle;
    h->type = CHPP_MESSAGE_TYPE_CLIENT_REQUEST;
    // The 8-bit counter wraps from 255 to 0.
    h->transaction = clientState->transaction++;
    h->error = CHPP_APP_ERROR_NONE;
    h->command = command;
    return h;
}

// When blocking, true means a response arrived in time; otherwise it means only that the request
// was queued. Whether the service accepted is told by openState.
bool chppClientSendOpenRequest(ChppClientState* clientState, ChppOutgoingRequestState* openRRState, uint16_t openCommand,
                               bool blocking) {
    ChppAppHeader* request = chppAllocClientRequestCommand(clientState, openCommand);
    if (!request) {
        CHPP_LOG_OOM();
        return false;
    }
    // Set before sending, because the response may be handled on another thread at once and its
    // OPENED must not be overwritten.
    clientState->openState = CHPP_OPEN_STATE_OPENING;
    if (blocking) return chppSendTimestampedRequestAndWait(clientState, openRRState, request, sizeof *request);
    // Stamped before enqueue, which takes the request away.
    timestamp_request(openRRState, request->transaction);
    if (!enqueue(clientState, request, sizeof *request)) {
        clientState->openState = CHPP_OPEN_STATE_CLOSED;
        return false;
    }
    return true;
}

void chppClientProcessOpenResponse(ChppClientState* clientState, const uint8_t* buf, size_t len) {
    if (len < sizeof(ChppAppHeader)) return;
    // Byte 3 is the header's error field.
    const uint8_t error = buf[3];
    clientState->openState = error == CHPP_APP_ERROR_NONE ? CHPP_OPEN_STATE_OPENED : CHPP_OPEN_STATE_CLOSED;
}

bool chppClientTimestampResponse(ChppClientState*, ChppOutgoingRequestState* rRState, const ChppAppHeader* header) {
    // With transaction 7 pending, a response numbered 6 is refused and changes nothing. Number 7
    // is accepted and clears the pending mark, so a repeated 7 is refused too.
    if (rRState->requestTimeNs == 0 || header->transaction != rRState->transaction) return false;
    rRState->responseTimeNs = chppGetCurrentTimeNs();
    rRState->requestTimeNs = 0;
    return true;
}

bool chppSendTimestampedRequestAndWait(ChppClientState* clientState, ChppOutgoingRequestState* rRState, void* buf,
                                       size_t len) {
    timestamp_request(rRState, static_cast<ChppAppHeader*>(buf)->transaction);
    chppMutexLock(&clientState->syncResponseMutex);
    // Cleared before the request is queued; clearing it later could erase a fast response and
    // leave the sender waiting for the full timeout.
    clientState->syncResponseReady = 0;
    chppMutexUnlock(&clientState->syncResponseMutex);
    if (!enqueue(clientState, buf, len)) return false;
    chppMutexLock(&clientState->syncResponseMutex);
    // The deadline is fixed once, so an early wakeup does not extend the wait: woken after 2 of
    // the 5 seconds, the loop waits 3 more.
    const uint64_t deadline = chppGetCurrentTimeNs() + CHPP_REQUEST_TIMEOUT_NS;
    while (!clientState->syncResponseReady) {
        const uint64_t now = chppGetCurrentTimeNs();
        if (now >= deadline) break;
        chppConditionVariableTimedWait(&clientState->syncResponseCv, &clientState->syncResponseMutex, deadline - now);
    }
    const bool ready = clientState->syncResponseReady;
    chppMutexUnlock(&clientState->syncResponseMutex);
    return ready;
}

void chppClientCloseOpenRequests(ChppClientState* clientState, const ChppClient* client, bool) {
    // With no request pending, a late response fails chppClientTimestampResponse.
    for (uint16_t i = 0; i < client->rRStateCount; i++) clientState->rRStates[i].requestTimeNs = 0;
}

ChppAppErrorCode chppAppProcessRxDatagram(ChppAppState* app, uint8_t* buf, size_t len) {
    if (!buf || len < sizeof(ChppAppHeader)) return CHPP_APP_ERROR_INVALID_LENGTH;
    const uint8_t handle = buf[0], type = buf[1];
    if (handle == CHPP_HANDLE_LOOPBACK && type == CHPP_MESSAGE_TYPE_SERVICE_RESPONSE) {
        pthread_mutex_lock(&app->loopbackMutex);
        chppFree(app->loopbackResponse);
        app->loopbackResponse = static_cast<uint8_t*>(chppMalloc(len));
        if (app->loopbackResponse) memcpy(app->loopbackResponse, buf, len);
        // If the allocation failed, the response stays null and the woken test goes on waiting.
        app->loopbackResponseLen = app->loopbackResponse ? len : 0;
        pthread_cond_broadcast(&app->loopbackCond);
        pthread_mutex_unlock(&app->loopbackMutex);
        return CHPP_APP_ERROR_NONE;
    }
    ChppRegisteredClient* c = by_handle(app, handle);
    // A datagram shorter than the client's minLength gets the same code as an unknown handle and
    // never reaches the dispatch functions.
    if (!c || len < c->client->minLength) return CHPP_APP_ERROR_INVALID_COMMAND;
    if (type == CHPP_MESSAGE_TYPE_SERVICE_RESPONSE) {
        // Dispatch comes before the ready flag, so a blocked sender wakes to find the client's
        // state already updated. The mutex is not held during the call.
        const ChppAppErrorCode rc = c->client->responseDispatchFunctionPtr(c->context, buf, len);
        chppMutexLock(&c->state->syncResponseMutex);
        c->state->syncResponseReady = 1;
        chppConditionVariableSignal(&c->state->syncResponseCv);
        chppMutexUnlock(&c->state->syncResponseMutex);
        return rc;
    }
    if (type == CHPP_MESSAGE_TYPE_SERVICE_NOTIFICATION)
        return c->client->notificationDispatchFunctionPtr(c->context, buf, len);
    return CHPP_APP_ERROR_INVALID_COMMAND;
}

void chppAppProcessDiscoveredServices(ChppAppState* app, const uint8_t (*uuids)[16], size_t count) {
    for (uint8_t i = 0; i < app->clientCount; i++) {
        ChppRegisteredClient& c = app->clients[i];
        for (size_t s = 0; s < count; s++) {
            if (memcmp(uuids[s], c.client->descriptor.uuid, 16) != 0) continue;
            // The handle follows the service's position: index 2 gives 0x12.
            const auto handle = static_cast<uint8_t>(CHPP_HANDLE_NEGOTIATED_RANGE_START + s);
            // When init refuses, the handle and initialized stay as they were and no match is
            // notified. The version passed is the client's own, since discovery supplies only
            // UUIDs.
            if (c.client->initFunctionPtr && !c.client->initFunctionPtr(c.context, handle, c.client->descriptor.version))
                break;
            c.state->handle = handle;
            c.state->initialized = 1;
            // Called after the handle is stored, so requests made from the notifier carry it.
            if (c.client->matchNotifierFunctionPtr) c.client->matchNotifierFunctionPtr(c.context);
            break;
        }
    }
}

void chppAppNotifyReset(ChppAppState* app) {
    for (uint8_t i = 0; i < app->clientCount; i++) {
        ChppRegisteredClient& c = app->clients[i];
        // Handles and initialized survive the reset; clients are only told of it.
        if (c.state->initialized && c.client->resetNotifierFunctionPtr) c.client->resetNotifierFunctionPtr(c.context);
    }
}

ChppLoopbackTestResult chppRunLoopbackTest(ChppAppState* app, const uint8_t* buf, size_t len) {
    ChppLoopbackTestResult result = {CHPP_APP_ERROR_NONE, len, 0, 0, 0, 0};
    const size_t total = sizeof(ChppAppHeader) + len;
    auto* request = static_cast<uint8_t*>(chppMalloc(total));
    if (!request || !app->transportContext) {
        chppFree(request);
        result.error = CHPP_APP_ERROR_UNSUPPORTED;
        return result;
    }
    pthread_mutex_lock(&app->loopbackMutex);
    // An echo left from an earlier test must go, or the wait below would end on it.
    chppFree(app->loopbackResponse);
    app->loopbackResponse = nullptr;
    app->loopbackResponseLen = 0;
    const uint8_t transaction = app->loopbackTransaction++;
    pthread_mutex_unlock(&app->loopbackMutex);
    const ChppAppHeader header = {CHPP_HANDLE_LOOPBACK, CHPP_MESSAGE_TYPE_CLIENT_REQUEST, transaction, 0, 0};
    memcpy(request, &header, sizeof header);
    memcpy(request + sizeof header, buf, len);
    // Taken before queueing, so the round trip includes time spent in the transmit queue.
    const uint64_t start = chppGetCurrentTimeNs();
    if (!chppEnqueueTxDatagramOrFail(app->transportContext, request, total)) {
        result.error = CHPP_APP_ERROR_UNSUPPORTED;
        return result;
    }
    pthread_mutex_lock(&app->loopbackMutex);
    // Waits in slices of about a second against the wall clock, while the 5-second limit is
    // measured with chppGetCurrentTimeNs. The limit is checked between slices, so the wait can
    // overrun it by about one slice.
    while (!app->loopbackResponse && chppGetCurrentTimeNs() - start < kLoopbackTimeoutNs) {
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 1;
        pthread_cond_timedwait(&app->loopbackCond, &app->loopbackMutex, &deadline);
    }
    result.rttNs = chppGetCurrentTimeNs() - start;
    if (!app->loopbackResponse) {
        result.error = CHPP_APP_ERROR_UNEXPECTED_RESPONSE;
    } else {
        // Cannot underflow, because only datagrams with a full header are stored.
        result.responseLen = app->loopbackResponseLen - sizeof(ChppAppHeader);
        const uint8_t* echo = app->loopbackResponse + sizeof(ChppAppHeader);
        for (size_t i = 0; i < len; i++) {
            // Missing bytes count as errors: if 4 bytes are sent and 3 come back intact, index 3
            // gives firstError 3 and errorCount 1.
            if (i >= result.responseLen || echo[i] != buf[i]) {
                if (result.errorCount++ == 0) result.firstError = i;
            }
        }
        // The length test catches an echo longer than the request, whose extra bytes the loop does
        // not visit.
        if (result.responseLen != len || result.errorCount) result.error = CHPP_APP_ERROR_UNEXPECTED_RESPONSE;
    }
    pthread_mutex_unlock(&app->loopbackMutex);
    return result;
}

}  // extern "C"
