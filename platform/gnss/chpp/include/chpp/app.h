// CHPP's application state and header, and the PAL system interface it hands to clients.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

extern "C" {

struct ChppTransportState;

// The 6-byte header that begins every application message.
struct __attribute__((packed)) ChppAppHeader {
    uint8_t handle;
    uint8_t type;  // ChppMessageType
    uint8_t transaction;
    uint8_t error;  // ChppAppErrorCode
    uint16_t command;  // little-endian
};
static_assert(sizeof(ChppAppHeader) == 6, "the application header is 6 bytes");

enum ChppMessageType {
    CHPP_MESSAGE_TYPE_CLIENT_REQUEST = 0,
    CHPP_MESSAGE_TYPE_SERVICE_RESPONSE = 1,
    CHPP_MESSAGE_TYPE_CLIENT_NOTIFICATION = 2,
    CHPP_MESSAGE_TYPE_SERVICE_NOTIFICATION = 3,
};

enum ChppAppErrorCode {
    CHPP_APP_ERROR_NONE = 0,
    CHPP_APP_ERROR_INVALID_COMMAND = 1,
    CHPP_APP_ERROR_UNSUPPORTED = 11,
    CHPP_APP_ERROR_UNEXPECTED_RESPONSE = 13,
    CHPP_APP_ERROR_INVALID_LENGTH = 14,
};

// Client set bits of chppAppInitWithClientServiceSet.
#define CHPP_CLIENT_GNSS 0x10u
#define CHPP_CLIENT_LOOPBACK 0x40u

struct chrePalSystemApi {
    uint32_t version;
    uint64_t (*getCurrentTime)(void);
    void (*log)(int level, const char* format, ...);
    void* (*memoryAlloc)(size_t size);
    void (*memoryFree)(void* block);
};

struct ChppClient;
struct ChppClientState;
struct ChppOutgoingRequestState;

struct ChppRegisteredClient {
    void* context;
    ChppClientState* state;
    ChppOutgoingRequestState* rRStates;
    const ChppClient* client;
};

struct ChppAppState {
    ChppTransportState* transportContext;
    const chrePalSystemApi* systemApi;
    uint32_t clientServiceSet;
    ChppRegisteredClient clients[8];
    uint8_t clientCount;
    // The loopback client's one pending test: the echo received, under loopbackMutex.
    pthread_mutex_t loopbackMutex;
    pthread_cond_t loopbackCond;
    uint8_t* loopbackResponse;  // chppMalloc, null until the echo arrives
    size_t loopbackResponseLen;
    uint8_t loopbackTransaction;
};

void chppAppInitWithClientServiceSet(ChppAppState* app, ChppTransportState* transport, uint32_t clientServiceSet);
void chppAppDeinit(ChppAppState* app);

// Supplied by the platform.
void chppPalSystemApiInit(ChppAppState* app);
void chppPalSystemApiDeinit(ChppAppState* app);

}  // extern "C"
