// The GNSS library's CHPP platform port: what the port adds beside the functions CHPP calls
// (declared in CHPP's own headers).
#pragma once

#include <stdint.h>

#include <atomic>

#include <chpp/app.h>
#include <chpp/link.h>

#define CHPP_PAL_SYSTEM_API_VERSION 0x01000000u  // 1.0.0
#define CHPP_LINK_SIGNAL_READY 0x10000u           // the work thread's first platform signal
#define CHPP_LINK_NOTIFY_EXIT 0x1u
#define CHPP_LINK_NOTIFY_TX 0x2u
#define CHPP_LINK_MALFUNCTION_ERRORS 20            // failed writes in a row, or
#define CHPP_LINK_MALFUNCTION_MS 2000              // time since the first of them

extern "C" {

// The library log level for a CHPP severity under "chpp_log_level", or -1: not written.
int chpp_log_level_map(int chpp_level);
const chrePalSystemApi* chpp_pal_system_api(void);
void chppPalSystemLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Process-wide link state. The flags and the send-error count are read by other threads than
// the ones that write them; the receive buffer is the receive thread's alone.
extern std::atomic<uint8_t> chpp_link_ready;
extern std::atomic<uint8_t> chpp_link_abort;
extern uint8_t chppRcvBuf[CHPP_PLATFORM_LINK_RX_MTU_BYTES];
extern int rcvSize;
extern std::atomic<uint32_t> num_consecutive_send_errors;
extern std::atomic<int64_t> first_send_error_tm;

}  // extern "C"
