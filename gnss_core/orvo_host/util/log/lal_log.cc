// Log records: building, delivery by logger state, the pre-start queue and the outlets.

#include "util/log/lal_log.h"

#include "util/config_mgr.h"
#include "util/ex_alloc.h"
#include "util/log/lal_log_os.h"
#include "util/log/lal_router_calls.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

// Read by logging threads without a lock. `started` selects between the pre-start queue and the
// router, and `enabled` counts for single records only once `started` is set.
struct logger_state_t {
    std::atomic<uint8_t> console{0};
    std::atomic<uint8_t> enabled{0};
    std::atomic<uint8_t> started{0};
    std::atomic<int32_t> source{0};
    std::atomic<int32_t> custom_identifier{0};
    std::atomic<uint8_t> sequence{0};
};

struct prestart_queue_t {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    lal_log_record_t* records = nullptr;  // block of LAL_LOG_PRESTART_RECORDS, made on first use
    int count = 0;
};

logger_state_t g_logger;
prestart_queue_t g_prestart;

constexpr char kOverflowNotice[] =
    "!!!!! You have exceeded your MAX queueable messages, they are now being dropped !!!!!";

// Clearing the whole record matters because it is sent at its full size: no stack bytes go out,
// and the text is terminated from the start. Source and level keep only their low byte. The time
// is split into halves: 1700000000000 ms gives high 395 and low 3487918080.
void stamp(lal_log_record_t* record, int level, int source, int64_t ms) {
    memset(record, 0, sizeof *record);
    record->source = static_cast<uint8_t>(source);
    record->level = static_cast<uint8_t>(level);
    record->time_high = static_cast<uint32_t>(static_cast<uint64_t>(ms) >> 32);
    record->time_low = static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

void prestart_push(const lal_log_record_t* record) {
    pthread_mutex_lock(&g_prestart.mutex);
    if (g_prestart.count < LAL_LOG_PRESTART_RECORDS) {
        if (!g_prestart.records)
            g_prestart.records = static_cast<lal_log_record_t*>(
                ExCalloc(LAL_LOG_PRESTART_RECORDS * sizeof(lal_log_record_t)));
        g_prestart.records[g_prestart.count++] = *record;
        // The last slot is reserved for the overflow notice, so one record fewer than the block
        // size is kept and later ones are dropped. The notice is written straight into the slot,
        // since logging it would come back to this locked mutex.
        if (g_prestart.count == LAL_LOG_PRESTART_RECORDS - 1) {
            lal_log_record_t* notice = &g_prestart.records[g_prestart.count++];
            stamp(notice, LAL_LOG_ALERT, 0, getLogTime());
            memcpy(notice->text, kOverflowNotice, sizeof kOverflowNotice);
        }
    }
    pthread_mutex_unlock(&g_prestart.mutex);
}

void send_record(const lal_log_record_t* record) {
    lal_router_calls()->send_betp(record, sizeof *record, LAL_LOG_PROTO_OSP, LAL_LOG_MSGID);
}

// Set while this thread reads "force_instant_logging": a value that does not parse is
// logged by the getter, and that line must not read the setting again (without end).
thread_local bool t_reading_instant_logging = false;

// The guard flag is per thread, so other threads still get the configured value while one is
// reading it.
bool instant_logging() {
    if (t_reading_instant_logging) return true;  // the default
    t_reading_instant_logging = true;
    const bool on = config_int("force_instant_logging", 1) != 0;
    t_reading_instant_logging = false;
    return on;
}

void deliver(const lal_log_record_t* record) {
    // Pairs with the release store in initialize_lal_logger: a thread that sees `started` set also
    // sees the `enabled` value stored before it.
    const bool started = g_logger.started.load(std::memory_order_acquire) != 0;
    // Before start-up `enabled` is normally still 0, so it may not discard anything yet; those
    // records belong in the queue.
    if (!g_logger.enabled.load(std::memory_order_relaxed) && started) return;
    // Direct write first: it keeps the log file in step with the caller even while the LAL
    // thread is busy. It exists only after start-up and while a file writer is connected.
    if (instant_logging() && started &&
        lal_router_calls()->write_file_writer(record))
        return;
    if (started) send_record(record);
    else prestart_push(record);
}

void to_system_log(int level, const char* text) {
    char line[LAL_LOG_TEXT_SIZE + 32];
    if (level >= LAL_LOG_EMERG && level <= LAL_LOG_ERR) {
        snprintf(line, sizeof line, "Critical Error: %s\n", text);
        lal_log_os()->syslog_write(level, line);
        // An emergency may be the last thing the process reports, so the users' transports are
        // flushed at once.
        if (level == LAL_LOG_EMERG) lal_router_calls()->flush_user_xports();
    } else if (level == LAL_LOG_WARNING) {
        snprintf(line, sizeof line, "Warning: %s\n", text);
        lal_log_os()->syslog_write(LAL_LOG_WARNING, line);
    }
}

}  // namespace

extern "C" {

int64_t getLogTime(void) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Wall-clock milliseconds, which can jump when the system time is set. 12 s and 345678901 ns
    // give 12345.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void log_uni_text_VA(int level, int source, const char* format, va_list args) {
    if (!format) return;
    lal_log_record_t record;
    stamp(&record, level, source, getLogTime());
    // Longer text is cut to LAL_LOG_TEXT_MAX characters and stays terminated.
    vsnprintf(record.text, LAL_LOG_TEXT_MAX + 1, format, args);
    deliver(&record);
    // The system log and the console do not depend on `enabled`: an error still reaches them when
    // deliver has dropped the record.
    to_system_log(level, record.text);
    if (g_logger.console.load(std::memory_order_relaxed)) console_debug(&record);
}

void log_uni_text(int level, int source, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_uni_text_VA(level, source, format, args);
    va_end(args);
}

void log_uni_text_stated_source_util(int level, const char* format, ...) {
    if (!format || !*format) return;
    // An overlong format is dropped, not cut. strnlen stops one past the limit, so a huge string
    // is not scanned to its end.
    if (strnlen(format, LAL_LOG_FORMAT_MAX + 1) > LAL_LOG_FORMAT_MAX) return;
    const int identifier = g_logger.custom_identifier.load(std::memory_order_relaxed);
    const int source = g_logger.source.load(std::memory_order_relaxed);
    va_list args;
    va_start(args, format);
    if (identifier == 0) {
        log_uni_text_VA(level, source, format, args);
    } else {
        // The caller's format stays a format behind the identifier, so its conversions still
        // take the caller's arguments.
        char prefixed[LAL_LOG_FORMAT_MAX + 2];
        // With identifier 7, "x=%d" becomes "7: x=%d". If the result is too long the line is
        // dropped, as cutting it could split a conversion and mismatch the arguments.
        int n = snprintf(prefixed, sizeof prefixed, "%d: %s", identifier, format);
        if (n > 0 && n <= LAL_LOG_FORMAT_MAX) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            log_uni_text_VA(level, source, prefixed, args);
#pragma GCC diagnostic pop
        }
    }
    va_end(args);
}

void log_uni_text_multi(int level, int source, const char* text) {
    // The number is taken before the checks below, so a dropped text also uses one up. It wraps
    // after 255 and lets a reader put together the parts of one text.
    const uint8_t sequence = static_cast<uint8_t>(g_logger.sequence.fetch_add(1) + 1);
    if (!text) text = "";
    const size_t length = strlen(text);
    // Rounds up, and gives one part for empty text. At 266 characters a part, 600 characters make
    // three parts of 266, 266 and 68.
    const size_t parts = length ? (length + LAL_LOG_MULTI_PART_CHARS - 1) / LAL_LOG_MULTI_PART_CHARS : 1;
    // The part count and index have two hex digits each in the header, so 255 parts is the limit
    // and a longer text is dropped whole.
    if (!g_logger.enabled.load(std::memory_order_relaxed) || parts >= 256) return;
    const int64_t now = getLogTime();
    for (size_t i = 0; i < parts; i++) {
        lal_log_record_t record;
        stamp(&record, level, source, now);
        // "Seq{ss,nn,ii}" is 13 characters; with 266 of text the part fills the field.
        snprintf(record.text, 14, "Seq{%02x,%02x,%02x}", sequence, static_cast<unsigned>(parts),
                 static_cast<unsigned>(i));
        size_t offset = i * LAL_LOG_MULTI_PART_CHARS;
        size_t n = length - offset < LAL_LOG_MULTI_PART_CHARS ? length - offset : LAL_LOG_MULTI_PART_CHARS;
        // Starts on the terminating zero of the 13-character header, so header and text form one
        // string.
        memcpy(record.text + 13, text + offset, n);
        record.text[13 + n] = '\0';
        send_record(&record);
    }
}

void set_logger_src(int source) { g_logger.source.store(source, std::memory_order_relaxed); }
int getLogSrc(void) { return g_logger.source.load(std::memory_order_relaxed); }
void set_logger_custom_identifer(int identifier) {
    g_logger.custom_identifier.store(identifier, std::memory_order_relaxed);
}
int getLogcustom_identifer(void) { return g_logger.custom_identifier.load(std::memory_order_relaxed); }

void initialize_lal_logger(void) {
    // A getter that logs a bad value here does so while `started` is still 0 on a first start, so
    // that line is queued and sent with the dump below.
    g_logger.console.store(config_int("debug_console", 0) != 0, std::memory_order_relaxed);
    g_logger.enabled.store(config_bool("enable_logging", 1) ? 1 : 0, std::memory_order_relaxed);
    g_logger.started.store(1, std::memory_order_release);

    // Take the queue out under its mutex and send it outside: the log lines below read the
    // configuration, and a thread holding the configuration mutex may be logging into the
    // queue at this moment (lock order configuration -> queue, never the reverse).
    pthread_mutex_lock(&g_prestart.mutex);
    lal_log_record_t* records = g_prestart.records;
    int count = g_prestart.count;
    g_prestart.records = nullptr;
    // A thread that read `started` as 0 may still be on its way to prestart_push. The full count
    // makes it drop its record instead of allocating a new block that would not be sent.
    g_prestart.count = LAL_LOG_PRESTART_RECORDS;  // full: never used again
    pthread_mutex_unlock(&g_prestart.mutex);

    // The count alone proves nothing: after an earlier start it reads full although the block is
    // gone.
    if (records && count > 0) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "----Dumping Pre Log Start Debugging----");
        // Sent directly, so the queued records go out even if `enabled` has just been set to 0.
        for (int i = 0; i < count; i++) send_record(&records[i]);
        log_uni_text_stated_source_util(LAL_LOG_INFO, "----Dumping Complete----");
    }
    ExFree(records);
    log_uni_text(LAL_LOG_DEBUG, getLogSrc(), "LAL Logger Initialized");
}

void update_lal_logger(void) {
    g_logger.enabled.store(config_bool("debug_enable", 1) ? 1 : 0, std::memory_order_relaxed);
}

void console_debug(const lal_log_record_t* record) {
    if (!record) return;
    // Joins the two halves that stamp split.
    const int64_t ms = static_cast<int64_t>((static_cast<uint64_t>(record->time_high) << 32) | record->time_low);
    const time_t seconds = static_cast<time_t>(ms / 1000);
    char hms[9] = "0:0:0";  // "HH:MM:SS"
    tm local{};
    // When strftime returns 0 the buffer's content is undefined, so the fallback text is written
    // again.
    if (localtime_r(&seconds, &local) && strftime(hms, sizeof hms, "%H:%M:%S", &local) == 0) strcpy(hms, "0:0:0");
    char stamp_text[32];  // "<HH:MM:SS.mmm>": 14 characters
    snprintf(stamp_text, sizeof stamp_text, "<%s.%03d>", hms, static_cast<int>(ms % 1000));
    // A time before 1970 makes the remainder negative, and "-100" is one character too wide. The
    // cut keeps the stamp at 14 characters.
    stamp_text[14] = '\0';
    char line[LAL_LOG_TEXT_SIZE + 48];
    // The record may come from outside; its text is read only within the field.
    snprintf(line, sizeof line, "%s: |%d| %.*s\n", stamp_text, record->source,
             static_cast<int>(strnlen(record->text, sizeof record->text)), record->text);
    lal_log_os()->console_write(line);
}

void send_log_flush(void) {
    const uint8_t empty = 0;
    // Uses the same router call and protocol as the records; the message id alone marks it as a
    // flush. It is sent whatever the logger state.
    lal_router_calls()->send_betp(&empty, 1, LAL_LOG_PROTO_OSP, LAL_LOG_FLUSH_MSGID);
}

void logthreadid(const char* name) {
    // The kernel's thread id, the number that system tools show, and not the pthread handle.
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s ThreadID: %d", name ? name : "",
                                    static_cast<int>(syscall(SYS_gettid)));
}

// `format` is applied to one byte at a time, so it must hold a single integer conversion.
void logtxt_dumpData(const uint8_t* data, const char* format, int count) {
    if (!data || !format) return;
    char line[237];
    size_t used = 0;
    line[0] = '\0';
    for (int i = 0; i < count; i++) {
        // Starts a new line unless at least 10 bytes are free, so an item of up to 9 characters is
        // not split. With "%02x " a line takes 76 bytes of data (228 characters).
        if (sizeof line - used <= 9) {
            log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s", line);
            used = 0;
            line[0] = '\0';
        }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        int n = snprintf(line + used, sizeof line - used, format, data[i]);
#pragma GCC diagnostic pop
        // snprintf returns the length it wanted, not what it wrote. Clamping keeps `used` inside
        // the buffer, since otherwise the unsigned `sizeof line - used` would wrap to a huge size.
        if (n > 0) used += static_cast<size_t>(n) < sizeof line - used ? static_cast<size_t>(n) : sizeof line - used - 1;
    }
    if (used) log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s", line);
}

void lal_logger_reset(void) {
    pthread_mutex_lock(&g_prestart.mutex);
    ExFree(g_prestart.records);
    g_prestart.records = nullptr;
    // Reopens the queue that initialize_lal_logger closed by setting the count to full. Records
    // still waiting in it are discarded, and logging queues again until the next start.
    g_prestart.count = 0;
    pthread_mutex_unlock(&g_prestart.mutex);
    g_logger.console = 0;
    g_logger.enabled = 0;
    g_logger.started = 0;
    g_logger.source = 0;
    g_logger.custom_identifier = 0;
    g_logger.sequence = 0;
}

}  // extern "C"
