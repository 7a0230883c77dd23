// Calls of the log sink and the assertion path into the router and the transports. Those
// modules come after the logger (which everything else uses), so the calls go through this
// one table instead of straight to their functions:
//   send_betp            LAL_SendBETP
//   send_betp_to_users   lal_SendBETPToUsers
//   write_file_writer    the direct write: lal_Get_XPORTFileWriterConnection, the record
//                        wrapped as a BETP frame of OSP 253, the connection's send, then flush
//   flush_user_xports    flush_user_xports
//   device_error         lal_device_error
//   start_timer          a one-shot LAL timer (the TCP server's rebind)
//   request_icd_hash     request_icd_hash (OSP 222/18 to the device)
//   orvologger_debug     lal_orvologger_debug (the chip's debug output on or off)
//   remote_memdump       zelmar_remote_memdump_enable
// Entries after device_error may be null in a test's table: a null entry is skipped.
// The library's own table (lal/lal_router_call_table.cc) holds the router's functions and is
// installed as the library loads; until then a table that answers "no router" stands in.
// The router's functions answer "no router" for as long as the router is not initialised
// (before LAL_Start, after shutdown): nothing is queued and the caller's fallback applies, because a fatal assertion
// or a log line can come at any time and must never reach queues that do not exist.
// Tests install a recording table of their own.
#pragma once

#include <stdint.h>

#include "util/log/lal_log.h"

extern "C" {

struct lal_router_calls_t {
    int (*send_betp)(const void* data, int length, unsigned proto, uint16_t msgid);
    int (*send_betp_to_users)(const void* data, int length, unsigned proto, uint16_t msgid);
    int (*write_file_writer)(const lal_log_record_t* record);  // 1 when written and flushed
    void (*flush_user_xports)(void);
    void (*device_error)(const char* text);
    int (*start_timer)(uint32_t delay_ms, void (*fn)(void* arg), void* arg);  // 1 when started
    void (*request_icd_hash)(void);
    void (*orvologger_debug)(int on);
    void (*remote_memdump)(int on);
};

const lal_router_calls_t* lal_router_calls(void);
// Installs `calls` (null: the library's own); returns the previous table.
const lal_router_calls_t* lal_router_calls_set(const lal_router_calls_t* calls);
// The library's own table, installed once by the LAL (null: the "no router" table). Not exported.
__attribute__((visibility("hidden"))) void lal_router_calls_install_library(const lal_router_calls_t* calls);

}  // extern "C"
