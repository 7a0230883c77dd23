// Decoding of the chip's fault information into log lines and the COMMON 8/1 fault report.
// The information comes from the chip: every word read is inside its size, and a record
// shorter than its type needs is reported without decoding (type 7).
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "util/host/lal_host_services.h"
#include "util/log/lal_log.h"
#include "zelmar/zel_memdump.h"

namespace {

constexpr size_t kLineMax = 192;         // characters of one decoded line
constexpr size_t kReportText = 1024;     // the report's text area
constexpr size_t kFinishedTextMax = 1021;  // room for ",C" and the NUL
constexpr uint16_t kTypeUnread = 0xFFFF;  // no word 0 to take the type from
constexpr uint16_t kTypeUndecoded = 7;
constexpr uint16_t kFirstUnknownType = 9;
constexpr uint32_t kType8TextWords = 32;  // words 17 to 48

// Words a record of each type below 9 uses (type 1 depends on its text).
constexpr uint32_t kWordsUsed[kFirstUnknownType] = {10, 1, 52, 1, 4, 6, 12, 1, 49};

// Four registers on one line: " <label> a b c d", with a trailing space on the integer lines.
void quad(lal_common_fault_t* r, const char* label, const uint32_t* w, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
          bool trailing_space = true) {
    if (trailing_space)
        logtxt_and_buffer(LAL_LOG_ERR, r, " %s %08X %08X %08X %08X ", label, w[a], w[b], w[c], w[d]);
    else
        logtxt_and_buffer(LAL_LOG_ERR, r, " %s %08X %08X %08X %08X", label, w[a], w[b], w[c], w[d]);
}

// A text stored in words, bounded by the record: never read past `max_bytes`.
void word_text(const uint32_t* from, uint32_t max_bytes, char* out, size_t out_size) {
    const char* bytes = reinterpret_cast<const char*>(from);
    size_t n = strnlen(bytes, max_bytes);
    if (n >= out_size) n = out_size - 1;
    memcpy(out, bytes, n);
    out[n] = '\0';
}

void log_m0_hardfault(const uint32_t* w, lal_common_fault_t* r) {
    logtxt_and_buffer(LAL_LOG_ERR, r, "ZEL M0 HARDFAULT.");
    for (uint32_t i = 0; i < ZEL_M0_REGISTERS; i++)
        logtxt_and_buffer(LAL_LOG_ERR, r, "%s %08X ", zel_m0_registers[i], w[1 + i]);
    r->address = w[8];
}

// An exception-return value with 0xE0 in bits 4 to 7 stacked a floating-point frame.
bool fp_frame(uint32_t exc_return) { return (exc_return & 0xF0) == 0xE0; }

void log_m7_hardfault(const uint32_t* w, lal_common_fault_t* r) {
    logtxt_and_buffer(LAL_LOG_ERR, r, "ZEL M7 HARDFAULT.");
    quad(r, "R0-R3", w, 1, 2, 3, 4);
    quad(r, "R4-R7", w, 26, 27, 28, 29);
    quad(r, "R8-R11", w, 30, 31, 32, 33);
    quad(r, "R12,LR,PC,xPSR", w, 5, 6, 7, 8);
    if (fp_frame(w[50])) {
        // S0 to S15 follow xPSR (words 9 to 24), S16 to S31 follow R11 (words 34 to 49).
        static const char* const kNames[] = {"S0-S3",   "S4-S7",   "S8-S11",  "S12-S15",
                                             "S16-S19", "S20-S23", "S24-S27", "S28-S31"};
        for (uint32_t i = 0; i < 8; i++) {
            const uint32_t first = i < 4 ? 9 + 4 * i : 34 + 4 * (i - 4);
            quad(r, kNames[i], w, first, first + 1, first + 2, first + 3, false);
        }
        logtxt_and_buffer(LAL_LOG_ERR, r, " FPSCR %08X", w[25]);
    }
    logtxt_and_buffer(LAL_LOG_ERR, r, " SP,EXCEPTRET %08X %08X ", w[51], w[50]);
    r->address = w[7];
}

void log_sw_fault_with_registers(const uint32_t* w, lal_common_fault_t* r) {
    char text[kType8TextWords * 4 + 1];
    word_text(w + 17, kType8TextWords * 4, text, sizeof text);
    logtxt_and_buffer(LAL_LOG_ERR, r, "ZEL SW FAULT: \"%s\".", text);
    quad(r, "R0-R3", w, 1, 2, 3, 4);
    quad(r, "R4-R7", w, 5, 6, 7, 8);
    quad(r, "R8-R11", w, 9, 10, 11, 12);
    logtxt_and_buffer(LAL_LOG_ERR, r, " R12,PC,xPSR %08X %08X %08X ", w[13], w[14], w[15]);
    // The record's sixteenth register word has no name; it is shown by its word index.
    logtxt_and_buffer(LAL_LOG_ERR, r, " W16 %08X ", w[16]);
    r->address = w[14];
}

// Decodes a record of a type below 9 that holds `available` whole words; the words used,
// or 0 when the record is shorter than its type needs (nothing logged then).
uint32_t decode_known_type(uint16_t type, const uint32_t* w, uint32_t size, lal_common_fault_t* r) {
    const uint32_t available = size / 4;
    if (type == 1) {
        char text[kLineMax + 1];
        const uint32_t length = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(w + 1), size - 4));
        const uint32_t used = 1 + (length + 3) / 4;
        word_text(w + 1, size - 4, text, sizeof text);
        logtxt_and_buffer(LAL_LOG_ERR, r, "ZEL SW FAULT: \"%s\".", text);
        return used;
    }
    if (available < kWordsUsed[type]) return 0;
    switch (type) {
        case 0: log_m0_hardfault(w, r); break;
        case 2: log_m7_hardfault(w, r); break;
        case 4:
            logtxt_and_buffer(LAL_LOG_ERR, r, "ZEL RAM ARB ADDRESS FAULT: \"0x%08X\".", w[1]);
            logtxt_and_buffer(LAL_LOG_ERR, r, " SS2 CHAN REC ID: \"0x%08X\".", w[2]);
            logtxt_and_buffer(LAL_LOG_ERR, r, " SS3 CHAN REC ID: \"0x%08X\".", w[3]);
            break;
        case 5:
            logtxt_and_buffer(LAL_LOG_ERR, r, "ZEL BAAW ADDRESS FAULT: \"0x%08X,0x%08X,0x%08X,0x%08X,0x%08X\".", w[1],
                              w[2], w[3], w[4], w[5]);
            break;
        case 6:
            logtxt_and_buffer(LAL_LOG_ERR, r,
                              "ZEL WRTT BUS ERROR FAULT: \"0x%08X,0x%08X,0x%08X,0x%08X,0x%08X,0x%08X,0x%08X,0x%08X,"
                              "0x%08X,0x%08X,0x%08X\".",
                              w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11]);
            break;
        case 8: log_sw_fault_with_registers(w, r); break;
        default: logtxt_and_buffer(LAL_LOG_ERR, r, "ZEL FAULT: (UNHANDLED TYPE:%d).", type); break;  // 3, 7
    }
    return kWordsUsed[type];
}

}  // namespace

extern "C" {

const char* const zel_m0_registers[ZEL_M0_REGISTERS] = {"iPSR", "R0", "R1", "R2", "R3", "R12", "LR", "PC", "xPSR"};

void zel_log_version(void) {
    log_uni_text_stated_source_util(LAL_LOG_ERR, "%s", lal_host_services()->version_text());
    log_uni_text_stated_source_util(LAL_LOG_ERR, "Commit: %s", lal_host_services()->source_revision());
}

uint32_t zel_fault_size_cut(const char* who, uint64_t reported) {
    if (reported <= ZEL_FAULT_INFO_MAX) return static_cast<uint32_t>(reported);
    log_uni_text_stated_source_util(LAL_LOG_ERR, "%s: fault information of %llu bytes cut to %u bytes", who,
                                    static_cast<unsigned long long>(reported), ZEL_FAULT_INFO_MAX);
    return ZEL_FAULT_INFO_MAX;
}

void logtxt_and_buffer(int level, lal_common_fault_t* report, const char* format, ...) {
    char line[kLineMax + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    log_uni_text_stated_source_util(level, "%s", line);
    if (!report) return;
    const size_t used = strnlen(report->text, kReportText);
    if (kReportText - used < 2) return;
    const size_t n = strnlen(line, kReportText - used - 1);
    memcpy(report->text + used, line, n);
    report->text[used + n] = '\0';
}

void zel_finish_report(lal_common_fault_t* report) {
    size_t length = strnlen(report->text, kReportText);
    if (length > kFinishedTextMax) length = kFinishedTextMax;
    memcpy(report->text + length, ",C", 3);
    lal_host_services()->send_to_users(report, sizeof *report, LAL_COMMON_PROTO, LAL_COMMON_FAULT_MSGID);
}

int zelmar_log_fault(const char* text, const uint32_t* words, uint32_t size, lal_common_fault_t* report) {
    memset(report, 0, sizeof *report);
    zel_log_version();
    if (!words) size = 0;
    // Word 0 exists only when the information holds at least one whole word.
    uint16_t type = size >= 4 ? static_cast<uint16_t>(words[0] & 0xFFFF) : kTypeUnread;
    report->fault_type = type;
    const uint32_t used = type < kFirstUnknownType ? decode_known_type(type, words, size, report) : 0;
    int location = -1;
    if (used == 0) {
        logtxt_and_buffer(LAL_LOG_INFO, report, "ZEL FAULT: %s. %d:%d returned from fault data", text ? text : "",
                          static_cast<int>(size), type);
        report->fault_type = kTypeUndecoded;
    } else {
        location = static_cast<int>(used);
    }
    zel_finish_report(report);
    return location;
}

}  // extern "C"
