// The log sink of the GNSS host library. Every module logs through
// log_uni_text_stated_source_util(); each line becomes one fixed-size lal_log_record_t that
// travels like any other host-protocol message (OSP 253): written straight into the log file
// when a file writer is connected, handed to the LAL once it is up, or kept in a small
// pre-start queue until then. Severe lines also reach the system log; all lines can be echoed
// to standard output.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// Log levels are the syslog priorities.
#define LAL_LOG_EMERG 0
#define LAL_LOG_ALERT 1
#define LAL_LOG_CRIT 2
#define LAL_LOG_ERR 3
#define LAL_LOG_WARNING 4
#define LAL_LOG_NOTICE 5
#define LAL_LOG_INFO 6
#define LAL_LOG_DEBUG 7

#define LAL_LOG_TEXT_SIZE 280
#define LAL_LOG_TEXT_MAX 278          // characters kept of one line
#define LAL_LOG_FORMAT_MAX 279        // longer formats are ignored
#define LAL_LOG_PRESTART_RECORDS 150  // pre-start queue capacity, overflow notice included
#define LAL_LOG_MULTI_PART_CHARS 266  // text carried by one part of a multi-part line

// OSP message 253 (SID 0, MID 253) as the codec decodes it.
#define LAL_LOG_PROTO_OSP 2
#define LAL_LOG_MSGID 253
// OSP 255/81: asks the debug-logging user to flush the user ports.
#define LAL_LOG_FLUSH_MSGID 65361

extern "C" {

struct lal_log_record_t {
    uint8_t source;      // writer's log source number
    uint8_t level;       // 0..7
    uint16_t zero;
    uint32_t time_high;  // wall-clock milliseconds since the epoch, upper and lower halves
    uint32_t time_low;
    char text[LAL_LOG_TEXT_SIZE];  // zero-terminated, at most 278 characters (279 for parts)
};

void log_uni_text_stated_source_util(int level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void log_uni_text(int level, int source, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void log_uni_text_VA(int level, int source, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
// A long text as several records "Seq{sequence,parts,index}" + up to 266 characters each.
void log_uni_text_multi(int level, int source, const char* text);

void set_logger_src(int source);
int getLogSrc(void);
void set_logger_custom_identifer(int identifier);
int getLogcustom_identifer(void);
int64_t getLogTime(void);  // wall-clock milliseconds since the epoch

// Reads the logger settings and hands the pre-start queue to the LAL. Called once the LAL is up.
void initialize_lal_logger(void);
void update_lal_logger(void);  // enabled <- config_bool("debug_enable", 1)
void console_debug(const lal_log_record_t* record);
void send_log_flush(void);
void logthreadid(const char* name);
// Logs `count` bytes, each formatted with `format` (for example "%02x "), packed into lines.
void logtxt_dumpData(const uint8_t* data, const char* format, int count);

// Returns the logger to its process-start state (flags cleared, pre-start queue empty,
// numbers zero). For tests, which run many start-ups in one process.
void lal_logger_reset(void);

}  // extern "C"

static_assert(sizeof(lal_log_record_t) == 292, "OSP 253 structure size");
static_assert(offsetof(lal_log_record_t, time_high) == 4, "OSP 253 layout");
static_assert(offsetof(lal_log_record_t, text) == 12, "OSP 253 layout");
