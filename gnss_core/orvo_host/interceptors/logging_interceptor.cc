// "logging_start_stop": a user's TGT 17/1 starts or stops the log file; the users hear
// whether anything changed (TGT 19/1). The request itself still reaches the users.
#include <atomic>

#include "codec/osp_messages.h"
#include "config/lal_config.h"
#include "interceptors/lal_interceptor.h"
#include "util/config_mgr.h"
#include "util/host/lal_host_services.h"
#include "util/log/lal_log.h"

namespace {

// Switches file logging on request and tells the users whether the state changed. The receive hook
// compares the request with file_logging_active in the host configuration, calls the file writer
// only on a real change and then sends the reply. Its calls go through a replaceable function
// table, which by default leads to the host services.
constexpr uint16_t kLoggingReqMsgid = 273;  // TGT 17/1
// The id is the second number times 256 plus the first: 1 * 256 + 19 = 275.
constexpr uint16_t kLoggingRspMsgid = 275;  // TGT 19/1

// The logging setup's own functions (lal_init_file_writer, lal_close_file_writer,
// lal_orvologger_debug), reached through the host services.
void file_writer_start() { lal_host_services()->init_file_writer(); }
void file_writer_close() { lal_host_services()->close_file_writer(); }
void orvologger_debug(int on) { lal_host_services()->orvologger_debug(on); }

// Positional: start, close, debug output, in the order of the struct's fields.
constexpr lal_logging_calls_t kLibraryCalls = {file_writer_start, file_writer_close, orvologger_debug};
std::atomic<const lal_logging_calls_t*> g_calls{&kLibraryCalls};

lal_chip_interceptor_t g_logging = {"logging_start_stop", nullptr, logging_intercept_from_chip, nullptr};

}  // namespace

extern "C" {

// Returns the table used until now, so a caller can put it back. Only the pointer is kept, so the
// table must stay alive while it is set.
const lal_logging_calls_t* lal_logging_calls_set(const lal_logging_calls_t* calls) {
    return g_calls.exchange(calls ? calls : &kLibraryCalls);
}

int set_logging_status_sysprop(int status) { return status; }
int get_logging_status_sysprop(void) { return 0; }

int initialize_logging_interceptor(void) { return lal_host_services()->add_interceptor(&g_logging); }

bool logging_intercept_from_chip(lal_rx_msg_t* item) {
    if (!item || item->proto != KAXO_PARSER_TGT || item->msgid != kLoggingReqMsgid) return false;
    const lal_logging_calls_t* calls = g_calls.load();
    lal_host_config_t* config = lal_get_host_config();
    // A missing or empty payload counts as a stop request, as does a first byte of 0.
    const bool start = item->length >= 1 && item->data && static_cast<const uint8_t*>(item->data)[0] != 0;
    // Starts as "not changed": a second start while logging is active skips both branches and is
    // answered with 0.
    tgt_logging_rsp_t reply = {0};
    if (start && !config->file_logging_active) {
        calls->init_file_writer();
        config->file_logging_active = 1;
        reply.changed = 1;
    } else if (!start && config->file_logging_active) {
        // The chip's debug output is turned off before its file is closed, unless debug_enable
        // keeps it on.
        if (config_int("debug_enable", 0) == 0) calls->orvologger_debug(0);
        calls->close_file_writer();
        config->file_logging_active = 0;
        reply.changed = 1;
        set_logging_status_sysprop(0);
    }
    lal_host_services()->send_betp(&reply, sizeof reply, KAXO_PARSER_TGT, kLoggingRspMsgid);
    return false;
}

}  // extern "C"
