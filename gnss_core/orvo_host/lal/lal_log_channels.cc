// The remote log sender "LOG_SENDER", the debug user `LogDebugUser`, the chip interceptor
// `LogDebugInterceptor` and the verbose log of the chip's scheduler statistics.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "betp/betp_frame.h"
#include "codec/osp_codec.h"
#include "codec/osp_messages.h"
#include "config/lal_config.h"
#include "config/lal_filter.h"
#include "lal/lal_logging.h"
#include "util/config_mgr.h"
#include "util/log/lal_log.h"
#include "util/log/lal_log_key.h"
#include "util/log/lal_log_util.h"
#include "util/time_util.h"

namespace {

// Sends selected log traffic to a remote log target, answers log-related chip messages, and prints
// the chip's scheduler report as text. Sender messages arrive in sender_rx, are chosen by
// lal_log_sender_takes, and are encoded and framed by sender_forward into one log stream, which
// needs WinLogSenderStart to have read a key first. All sender functions share g_sender, where a
// non-null user means running. The debug callbacks act on op-state changes and on single OSP ids,
// while the interceptor edits messages in place and lets them travel on.
constexpr uint16_t kLogRecordMsgid = 253;       // OSP 0/253
constexpr uint16_t kCatalogueIdMsgid = 65359;   // OSP 255/79
constexpr uint16_t kTimeInfoMsgid = 336;        // OSP 1/80
constexpr uint16_t kIcdRequestMsgid = 1125;     // OSP 4/101
// Ids hold the first number of the pair in the high byte and the second in the low byte: 42 * 256
// + 225 = 10977.
constexpr uint16_t kStatisticsMsgid = 10977;    // OSP 42/225
constexpr uint16_t kFlushMsgid = 65361;         // OSP 255/81
constexpr int kStatisticsSource = 20;

struct sender_t {
    lal_registered_user_t* user;
    lal_log_util_t* stream;  // made on the first start and kept: a restart continues the stream
    uint8_t level;
} g_sender = {nullptr, nullptr, 0};

// Wraps the decoded OSP message as a BETP frame and feeds it to the stream.
void sender_forward(const void* data, uint32_t length, uint16_t msgid) {
    if (!g_sender.stream) return;
    uint8_t frame[2048];
    uint32_t payload_length = 0, frame_length = 0;
    // The payload is encoded behind the space kept for the header, so BETP_Wrapper can build the
    // frame around it in the same buffer. The capacity given leaves out BETP_OVERHEAD_MAX to keep
    // room for what the wrapper adds. A message that fails either step is dropped without a log
    // line.
    if (KAXO_CODEC_OSP_Encode_Bounded(OSP_DIR_ANY, osp_combined_id(KAXO_PARSER_OSP, msgid), data, length,
                                      frame + BETP_HEADER_SIZE, sizeof frame - BETP_OVERHEAD_MAX, &payload_length) != 0)
        return;
    if (BETP_Wrapper(KAXO_PARSER_OSP, BETP_CHECK_CRC32, msgid, frame + BETP_HEADER_SIZE,
                     static_cast<uint16_t>(payload_length), frame, &frame_length, BETP_SEQ_NONE) != 0)
        return;
    lal_log_send_to_target(g_sender.stream, frame, static_cast<int>(frame_length));
}

void sender_rx(const void* data, uint32_t length, unsigned proto, uint16_t msgid) {
    if (lal_log_sender_takes(data, length, proto, msgid)) sender_forward(data, length, msgid);
}

uint64_t wall_ms() { return static_cast<uint64_t>(getSystemTimeMS()); }

// The local time-zone offset: the current time against its UTC fields read back as local.
int32_t tz_offset_ms() {
    const time_t now = time(nullptr);
    tm utc{};
    if (!gmtime_r(&now, &utc)) return 0;
    // gmtime_r sets this to 0, which would make mktime read the fields as standard time and lose
    // the summer hour; -1 lets it apply the zone's own rules. In a zone two hours ahead, 10:00 UTC
    // read back as local time is 08:00 UTC, so the result is 7200 s, or 7200000 ms.
    utc.tm_isdst = -1;
    const time_t back = mktime(&utc);
    return static_cast<int32_t>(difftime(now, back) * 1000);
}

// The decoded scheduler statistics (548 bytes; the catalogue's codes for OSP 42/225).
struct sched_task_t {
    uint8_t kind;  // 0..15: a priority level, 16 idle, 17 interrupts
    uint32_t total_us;
    uint32_t max_us;
    uint32_t prio_max_us;
    uint16_t max_port;
    uint16_t starts;
};
struct sched_bus_t {
    uint16_t on_count;
    uint32_t on_time_us;
    uint32_t wakelocks;
};
struct sched_stats_t {
    uint32_t report;  // the report's own number, shown first
    uint32_t total_us;
    uint32_t busy_us;
    uint32_t ap_to_gnss_bytes, ap_to_gnss_max_queue, gnss_to_ap_bytes, gnss_to_ap_max_queue;
    uint32_t ssm_wakelocks;
    int32_t ddr_stack_count, ddr_stack_power_count, reserved_signed[3];
    uint32_t chub_to_gnss_bytes, chub_to_gnss_max_queue, gnss_to_chub_bytes, gnss_to_chub_max_queue;
    uint32_t cp_max_us, cp_count, cp_sum_us;
    uint32_t apm_max_us, apm_count, apm_sum_us;
    uint32_t reserved[6];
    uint8_t task_count;
    sched_task_t tasks[18];
    uint8_t bus_count;
    sched_bus_t buses[4];
    uint32_t dvfs_max_us;
    uint16_t dvfs_count;
    uint32_t dvfs_total_us;
    uint32_t nm_time_us;
};
// The report is copied over this struct byte for byte, so field order, types and padding must not
// change. The sum is 116 bytes up to reserved, 4 for task_count with padding, 18 * 20 for tasks, 4
// for bus_count with padding, 4 * 12 for buses and 16 for the rest: 548.
static_assert(sizeof(sched_stats_t) == 548, "the catalogue's decoded size");

// Gives tenths of a percent, rounded down: 1234 of 10000 gives 123, which callers print as 12.3%.
// The product is 64-bit because a value above 4294967 times 1000 no longer fits in 32 bits. A zero
// total gives 0.
unsigned permille(uint32_t value, uint32_t total) {
    return total ? static_cast<unsigned>(static_cast<uint64_t>(value) * 1000 / total) : 0;
}

// The attribute makes the compiler check each caller's arguments against its format string, which
// a plain variadic function would not get.
void stat_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void stat_line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_uni_text_VA(6, kStatisticsSource, format, args);
    va_end(args);
}

// Times arrive in microseconds and are printed as milliseconds with a three-digit fraction, so
// 12345 becomes 12.345. The average is a whole number of microseconds, and a task with no starts
// gets 0 instead of a division by zero.
void task_line(const char* name, const sched_task_t& t, uint32_t total) {
    const uint32_t avg = t.starts ? t.total_us / t.starts : 0;
    const unsigned duty = permille(t.total_us, total);
    stat_line("| %-8s Total(ms) %4u.%03u Max %4u.%03u MaxPort %5u PrioMax %4u.%03u Starts %5u Avg %4u.%03u Duty %3u.%u%%",
              name, t.total_us / 1000, t.total_us % 1000, t.max_us / 1000, t.max_us % 1000, t.max_port,
              t.prio_max_us / 1000, t.prio_max_us % 1000, t.starts, avg / 1000, avg % 1000, duty / 10, duty % 10);
}

void traffic_line(const char* format, uint32_t in, uint32_t in_q, uint32_t out, uint32_t out_q, uint32_t total) {
    // Without a time base there is no rate, and a link idle in both directions gets no line. Bytes
    // * 1000 / microseconds is thousands of bytes per second: 50000 bytes in 1000000 us print as
    // 50.00. Queue sizes are divided by 1024 instead.
    if (total == 0 || (in == 0 && out == 0)) return;
    // The format is one of two fixed texts below.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    stat_line(format, in * 1000.0 / total, in_q / 1024.0, out * 1000.0 / total, out_q / 1024.0);
#pragma GCC diagnostic pop
}

}  // namespace

extern "C" {

// A log record passes when its second byte is at or below the current level, so a higher level
// lets more through; the length check guards that read. The catalogue id passes at every level.
bool lal_log_sender_takes(const void* data, uint32_t length, unsigned proto, uint16_t msgid) {
    if (proto != KAXO_PARSER_OSP || !data) return false;
    if (msgid == kLogRecordMsgid) return length >= 2 && static_cast<const uint8_t*>(data)[1] <= g_sender.level;
    return msgid == kCatalogueIdMsgid;
}

// Calling this while the sender runs only changes the level. The level is cut to 8 bits, so 256
// becomes 0.
void WinLogSenderStart(int level) {
    const uint8_t lvl = static_cast<uint8_t>(level);
    if (g_sender.user) {
        g_sender.level = lvl;
        return;
    }
    log_uni_text_stated_source_util(7, "%s: Start [ level : %d ]", "WinLogSenderStart", lvl);
    g_sender.level = lvl;
    // Without a readable key the stream stays null and sender_forward drops everything, though the
    // user is still registered. A later start after a stop tries the key again.
    if (!g_sender.stream) {
        uint8_t key[LAL_LOG_KEY_SIZE];
        if (lal_log_key_read(key)) g_sender.stream = init_lal_log_util(key, LAL_LOG_KEY_SIZE);
        memset(key, 0, sizeof key);
    }
    static lal_registration_t record = {"LOG_SENDER", nullptr, nullptr, sender_rx};
    g_sender.user = LAL_Register(&record, LAL_Init_Filter());
    osp_catalogue_id_t id{};
    snprintf(id.date, sizeof id.date, "%s", sha512_Protocols_xml_date);
    memcpy(id.sha512, sha512_Protocols_xml, sizeof id.sha512);
    // The catalogue id goes straight into the stream, not through the router, and is sent again on
    // each start that follows a stop.
    sender_forward(&id, sizeof id, kCatalogueIdMsgid);
    lal_orvologger_debug(1);
}

void WinLogSenderStop(void) {
    if (!g_sender.user) return;
    log_uni_text_stated_source_util(7, "%s: Stop", "WinLogSenderStop");
    // The router only queues the removal, so sender_rx may still be called for a while; the stream
    // is kept and stays valid for it. Clearing the handle lets the next start register a new user.
    LAL_Unregister(g_sender.user);
    g_sender.user = nullptr;
}

lal_registered_user_t* lal_log_sender_handle(void) { return g_sender.user; }

void lal_debug_user_opstate(const tBETP_COMMON_OPSTATE_tag* opstate) {
    if (!opstate || !opstate->enabled) return;
    // The chip debug switch is sent again when it was on, then the configured bytes follow. This
    // order makes the configured bytes the last the chip is sent.
    if (lal_chip_debug_flag()) lal_orvologger_debug(1);
    lal_override_debug();
}

void lal_debug_user_osp(const void* data, uint32_t length, uint16_t msgid) {
    if (msgid == kIcdRequestMsgid) {
        request_icd_hash();
    } else if (msgid == kStatisticsMsgid) {
        // The setting is read for each report, so a change in its value applies from the next one;
        // with no setting the report is printed.
        if (config_int("uni_log_verbose", 1) == 1) lal_log_scheduler_statistics(data, length);
    } else if (msgid == kFlushMsgid) {
        log_uni_text_stated_source_util(7, "Flushing User Ports");
        flush_user_xports();
    }
}

bool lal_debug_interceptor_from_chip(lal_rx_msg_t* item) {
    if (!item || item->proto != KAXO_PARSER_OSP || !item->data) return false;
    const uint64_t now = wall_ms();
    if (item->msgid == kLogRecordMsgid && item->length >= sizeof(osp_log_record_t)) {
        auto* r = static_cast<osp_log_record_t*>(item->data);
        // Only records from this source get the host's time. It is split into two 32-bit halves:
        // 1700000000000 ms gives high 395 and low 3487918080.
        if (r->source == 2) {
            r->time_high = static_cast<uint32_t>(now >> 32);
            r->time_low = static_cast<uint32_t>(now);
        }
    } else if (item->msgid == kTimeInfoMsgid && item->length >= sizeof(osp_time_info_t)) {
        auto* t = static_cast<osp_time_info_t*>(item->data);
        // A host time already present is kept; only when both halves are zero is it filled in. The
        // zone offset below is overwritten either way.
        if (t->host_time_high == 0 && t->host_time_low == 0) {
            t->host_time_high = static_cast<uint32_t>(now >> 32);
            t->host_time_low = static_cast<uint32_t>(now);
        }
        t->tz_offset_ms = tz_offset_ms();
    }
    return false;  // never consumes
}

void lal_log_scheduler_statistics(const void* data, uint32_t length) {
    if (!data || length < sizeof(sched_stats_t)) return;
    sched_stats_t s;
    // The copy gives the fields proper alignment whatever the alignment of the input. Shorter
    // input was refused above, and bytes past the struct are ignored.
    memcpy(&s, data, sizeof s);
    const uint32_t total = s.total_us;
    const double idle = total ? (1.0 - static_cast<double>(s.busy_us) / total) * 100.0 : 0.0;
    stat_line("[%8u] SCH: Total Time(ms): %u.%u   idle: %4.1f%%", s.report, total / 1000, total % 1000, idle);
    traffic_line("| AP->GNSS: %.2fKB/s MaxQ %.2fKB GNSS->AP: %.2f KB/s MaxQ %.2fKB", s.ap_to_gnss_bytes,
                 s.ap_to_gnss_max_queue, s.gnss_to_ap_bytes, s.gnss_to_ap_max_queue, total);
    traffic_line("| CHUB->GNSS: %.2fKB/s MaxQ %.2fKB GNSS->CHUB: %.2f KB/s MaxQ %.2fKB", s.chub_to_gnss_bytes,
                 s.chub_to_gnss_max_queue, s.gnss_to_chub_bytes, s.gnss_to_chub_max_queue, total);
    // The count is also the divisor of the average, so this check both hides an empty line and
    // prevents a division by zero.
    if (s.cp_count)
        stat_line("| GNSS->CP: MaxUs %u Count %u AvgUs %.2f ", s.cp_max_us, s.cp_count,
                  static_cast<double>(s.cp_sum_us) / s.cp_count);
    if (s.apm_count)
        stat_line("| GNSS->APM: MaxUs %u Count %u AvgUs %.2f ", s.apm_max_us, s.apm_count,
                  static_cast<double>(s.apm_sum_us) / s.apm_count);
    if (s.ddr_stack_count)
        stat_line("| DDR stack count: %d DDR stack power count: %d", s.ddr_stack_count, s.ddr_stack_power_count);
    // The count comes from the message and can be up to 255, so it is limited to the size of the
    // array.
    const int tasks = s.task_count < 18 ? s.task_count : 18;
    // The interrupt entry is printed ahead of the others wherever it stands in the array. The
    // search ends at the first one, even if it has no starts.
    for (int i = 0; i < tasks; i++) {
        if (s.tasks[i].kind == 17) {
            if (s.tasks[i].starts) task_line("ISR", s.tasks[i], total);
            break;
        }
    }
    for (int i = 0; i < tasks; i++) {
        const sched_task_t& t = s.tasks[i];
        // Interrupts were handled above, and tasks that never started are left out. Kind 3 is
        // named PRI:3; a kind above 17 keeps an empty name but still gets its line.
        if (t.kind == 17 || t.starts == 0) continue;
        char name[16] = "";
        if (t.kind == 16)
            snprintf(name, sizeof name, "IDLE");
        else if (t.kind < 16)
            snprintf(name, sizeof name, "PRI:%d", t.kind);
        task_line(name, t, total);
    }
    static const char* const kBusNames[] = {"DBUS", "PBUS", "CHUB"};
    // The array holds four buses but there are three names, so index 3 is printed as UNKN.
    const int buses = s.bus_count < 4 ? s.bus_count : 4;
    for (int i = 0; i < buses; i++) {
        const sched_bus_t& b = s.buses[i];
        const unsigned duty = permille(b.on_time_us, total);
        stat_line("| %-8s OnCount %u OnTime %u Time(ms) %4u.%03u OnTime(ms) %4u.%03u Duty %3u.%u%% wakelocks %08x",
                  i < 3 ? kBusNames[i] : "UNKN", b.on_count, b.on_time_us, total / 1000, total % 1000,
                  b.on_time_us / 1000, b.on_time_us % 1000, duty / 10, duty % 10, b.wakelocks);
    }
    const unsigned nm = permille(s.nm_time_us, total);
    stat_line("| DVFS: MaxUs %u Count %u total(ms):%u Nm(ms):%u NM duty: %3u.%u%%", s.dvfs_max_us, s.dvfs_count,
              s.dvfs_total_us / 1000, s.nm_time_us / 1000, nm / 10, nm % 10);
    stat_line("| SSM: wakelocks %08x", s.ssm_wakelocks);
}

}  // extern "C"
