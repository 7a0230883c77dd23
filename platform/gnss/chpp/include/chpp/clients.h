// CHPP clients: registration, request-response states and the helpers clients use, and the
// application layer's entry points for received datagrams and discovery results.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "chpp/app.h"
#include "chpp/platform/platform_sync.h"

#define CHPP_MAX_CLIENTS 8
#define CHPP_HANDLE_LOOPBACK 0x01
#define CHPP_HANDLE_NEGOTIATED_RANGE_START 0x10
#define CHPP_REQUEST_TIMEOUT_NS 5000000000ull

extern "C" {

struct ChppVersion {
    uint8_t major;
    uint8_t minor;
    uint16_t patch;
};

struct ChppClientDescriptor {
    uint8_t uuid[16];
    ChppVersion version;
};

struct ChppClient {
    ChppClientDescriptor descriptor;
    void (*resetNotifierFunctionPtr)(void* clientContext);
    void (*matchNotifierFunctionPtr)(void* clientContext);
    ChppAppErrorCode (*responseDispatchFunctionPtr)(void* clientContext, uint8_t* buf, size_t len);
    ChppAppErrorCode (*notificationDispatchFunctionPtr)(void* clientContext, uint8_t* buf, size_t len);
    bool (*initFunctionPtr)(void* clientContext, uint8_t handle, ChppVersion serviceVersion);
    void (*deinitFunctionPtr)(void* clientContext);
    uint16_t rRStateCount;
    size_t minLength;
};

enum ChppOpenState {
    CHPP_OPEN_STATE_CLOSED = 0,
    CHPP_OPEN_STATE_OPENING = 1,
    CHPP_OPEN_STATE_WAITING_TO_OPEN = 2,
    CHPP_OPEN_STATE_OPENED = 3,
};

struct ChppOutgoingRequestState {
    uint64_t requestTimeNs;   // 0: none pending
    uint64_t responseTimeNs;
    uint8_t transaction;
};

struct ChppClientState {
    ChppAppState* appContext;
    ChppOutgoingRequestState* rRStates;
    uint8_t handle;
    uint8_t transaction;  // of the next request
    uint8_t openState;    // ChppOpenState
    uint8_t initialized;
    ChppMutex syncResponseMutex;
    ChppConditionVariable syncResponseCv;
    uint8_t syncResponseReady;
};

void chppRegisterClient(ChppAppState* app, void* clientContext, ChppClientState* clientState,
                        ChppOutgoingRequestState* rRStates, const ChppClient* client);
// A request header for `command` with the client's handle and next transaction (chppMalloc).
ChppAppHeader* chppAllocClientRequestCommand(ChppClientState* clientState, uint16_t command);
bool chppClientSendOpenRequest(ChppClientState* clientState, ChppOutgoingRequestState* openRRState, uint16_t openCommand,
                               bool blocking);
void chppClientProcessOpenResponse(ChppClientState* clientState, const uint8_t* buf, size_t len);
bool chppClientTimestampResponse(ChppClientState* clientState, ChppOutgoingRequestState* rRState,
                                 const ChppAppHeader* responseHeader);
bool chppSendTimestampedRequestAndWait(ChppClientState* clientState, ChppOutgoingRequestState* rRState, void* buf,
                                       size_t len);
void chppClientCloseOpenRequests(ChppClientState* clientState, const ChppClient* client, bool clearOnly);

// A datagram received from the peer: routed by handle to its client. The error code the
// client's dispatch returned (CHPP_APP_ERROR_INVALID_COMMAND for an unknown handle).
ChppAppErrorCode chppAppProcessRxDatagram(ChppAppState* app, uint8_t* buf, size_t len);
// Discovery found the peer's services (their UUIDs, in handle order from 0x10): each
// registered client whose UUID is among them gets that handle, its init and its match notifier.
void chppAppProcessDiscoveredServices(ChppAppState* app, const uint8_t (*uuids)[16], size_t count);
// A transport reset: every matched client's reset notifier.
void chppAppNotifyReset(ChppAppState* app);

// The loopback client.
struct ChppLoopbackTestResult {
    ChppAppErrorCode error;
    size_t requestLen;
    size_t responseLen;
    size_t firstError;  // index of the first differing byte
    size_t errorCount;
    uint64_t rttNs;
};
ChppLoopbackTestResult chppRunLoopbackTest(ChppAppState* app, const uint8_t* buf, size_t len);

}  // extern "C"
