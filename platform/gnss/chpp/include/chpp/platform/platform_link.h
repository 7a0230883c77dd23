// The link parameters CHPP keeps inside its transport state; the platform's link layer owns
// their meaning. Cleared and named by the integration before the transport initialises.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "chpp/platform/platform_sync.h"

#define CHPP_PLATFORM_LINK_TX_MTU_BYTES 1280
#define CHPP_PLATFORM_LINK_RX_MTU_BYTES 1280

struct select_abortable_t;

extern "C" {

struct ChppPlatformLinkParameters {
    pthread_t sendThread;
    pthread_t receiveThread;
    ChppNotifier notifier;  // bit 1: exit; bit 2: a packet waits in buf
    pthread_mutex_t mutex;  // guards buf and bufLen
    uint8_t buf[CHPP_PLATFORM_LINK_TX_MTU_BYTES];
    uint32_t bufLen;  // 0 when the buffer is free
    const char* linkThreadName;
    const char* workThreadName;
    int fd;   // device descriptor
    int wfd;  // write descriptor, -1 for none
    int rfd;  // read descriptor, -1 for none
    select_abortable_t* sel;  // watches fd, or null
};

}  // extern "C"
