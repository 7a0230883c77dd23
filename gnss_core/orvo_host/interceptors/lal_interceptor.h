// Chip interceptors: named sets of hooks the router runs on the state thread. A transmit
// hook sees every device-bound frame just before it is written (true: consumed, not
// written); a receive hook sees every message just before the users get it (true:
// consumed, delivered to nobody); a device-error callback hears device failures. Records are
// static objects of this library, registered in order when the LAL starts.
#pragma once

#include <stdint.h>

#include "betp/betp_send.h"
#include "util/host/lal_router_records.h"

extern "C" {

// Registers the interceptors for the configured data port; the result of the last
// registration.
int initialize_lal_interceptors(void);
int initialize_factory_reset_interceptor(void);
int initialize_pos_interceptor(void);
int initialize_logging_interceptor(void);

// The logging status is not kept across restarts: set stores nothing, get answers 0.
int set_logging_status_sysprop(int status);
int get_logging_status_sysprop(void);

bool factory_reset_intercept_from_user(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid);
bool pos_req_intercept_from_user(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid);
bool logging_intercept_from_chip(lal_rx_msg_t* item);

// Chip-family interceptors by data port type (their hooks: interceptors/family_interceptors.h;
// the soft ISM receiver: zelmar/zel_softism.h).
int initialize_zelmar_proto_common(void);
int initialize_pellam_interceptors(void);
int initialize_spi_proto_common(void);
int initialize_slim_spi_proto_common(void);

// What the logging interceptor starts and stops: the file writer and the chip's debug
// output (the logging setup's functions). Tests install recording calls.
struct lal_logging_calls_t {
    void (*init_file_writer)(void);
    void (*close_file_writer)(void);
    void (*orvologger_debug)(int on);
};
const lal_logging_calls_t* lal_logging_calls_set(const lal_logging_calls_t* calls);  // null: the library's

// The frame decoding the hooks share, lal_interceptor_decode: betp/betp_send.h.

}  // extern "C"
