// What CHPP's transport asks of the platform's link layer, and its answers to the link.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "chpp/platform/platform_link.h"

#define CHPP_TRANSPORT_SIGNAL_PLATFORM_MASK 0xFFFF0000u
#define CHPP_TRANSPORT_SIGNAL_EXIT 0x1u
#define CHPP_TRANSPORT_SIGNAL_EVENT 0x2u

extern "C" {

enum ChppLinkErrorCode {
    CHPP_LINK_ERROR_NONE_QUEUED = 0,
    CHPP_LINK_ERROR_NONE_SENT = 1,
    CHPP_LINK_ERROR_BUSY = 3,
    CHPP_LINK_ERROR_UNSPECIFIED = 255,
};

// Supplied by the platform.
void chppPlatformLinkInit(ChppPlatformLinkParameters* params);
void chppPlatformLinkDeinit(ChppPlatformLinkParameters* params);
enum ChppLinkErrorCode chppPlatformLinkSend(ChppPlatformLinkParameters* params, uint8_t* buf, size_t len);
void chppPlatformLinkDoWork(ChppPlatformLinkParameters* params, uint32_t signal);
void chppPlatformLinkReset(ChppPlatformLinkParameters* params);
const char* chpp_link_type_string(ChppPlatformLinkParameters* params);

}  // extern "C"
