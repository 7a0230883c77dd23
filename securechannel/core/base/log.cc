// securechannel: log lines and error records.
#include "core/base/log.h"

#include <tee_internal_api.h>

#include <cstdarg>
#include <cstdio>

namespace {

// 0 and 8 switch logging off; otherwise lines from this level up are printed.
uint32_t g_log_threshold = 3;

// The letter of a level's tag, or 0 for levels that carry none.
char level_letter(int level) {
    switch (level) {
        case 2: return 'V';
        case 3: return 'D';
        case 4: return 'I';
        case 5: return 'W';
        case 6: return 'E';
        case 7: return 'C';
        case 8: return 'N';
        default: return 0;
    }
}

// A line that does not fit is dropped whole: a cut line could pass for a complete one.
bool fits(int length) { return length >= 0 && length <= static_cast<int>(LOG_LINE_SIZE) - 1; }

}  // namespace

void log_set_threshold(uint32_t level) { g_log_threshold = level; }

int log_level_enabled(uint32_t level) {
    if (g_log_threshold == 0 || g_log_threshold == 8) return 0;
    return level >= g_log_threshold ? 1 : 0;
}

int log_level_tag(char* buffer, int level, const char* name) {
    char letter = level_letter(level);
    if (letter == 0) return std::snprintf(buffer, LOG_LINE_SIZE, "%s ", name);
    return std::snprintf(buffer, LOG_LINE_SIZE, "%s_%c ", name, letter);
}

int log_msg(int level, const char* name, const char* format, ...) {
    if (name == nullptr || format == nullptr || !log_level_enabled(static_cast<uint32_t>(level))) return 0;
    char line[LOG_LINE_SIZE];
    int tag = log_level_tag(line, level, name);
    if (!fits(tag)) return tag;
    va_list ap;
    va_start(ap, format);
    int text = std::vsnprintf(line + tag, LOG_LINE_SIZE - static_cast<size_t>(tag), format, ap);
    va_end(ap);
    if (text < 0 || !fits(tag + text)) return text;
    return tee_printf("[TVK] %s", line);
}

void log_error_record(int level, const char* name, int code, int line, const char* version, const char* baseline,
                      const char* format, ...) {
    if (name == nullptr || format == nullptr || version == nullptr || baseline == nullptr) return;
    char record[LOG_LINE_SIZE];
    int head = std::snprintf(record, sizeof record, "%s_%s> %d %d\n", version, baseline, code, line);
    if (!fits(head)) return;
    va_list ap;
    va_start(ap, format);
    int text = std::vsnprintf(record + head, sizeof record - static_cast<size_t>(head), format, ap);
    va_end(ap);
    if (text < 0 || !fits(head + text)) return;
    log_msg(level, name, "%s", record);
}
