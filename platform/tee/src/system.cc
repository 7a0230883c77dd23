// Random numbers, the system clock, panics and console output of trusted applications.

#include "device_state.h"

#include <tee_internal_api.h>

#include <android/log.h>
#include <platform/log_capture.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Console lines are cut to what fits this buffer, terminator included.
constexpr size_t kConsoleLine = 1024;

// An application that formatted its line itself passes it as "%s" or "%s\n"; the line goes to
// the console as it is rather than through a second formatting.
bool is_preformatted(const char* format) {
    return format[0] == '%' && format[1] == 's' && (format[2] == '\0' || (format[2] == '\n' && format[3] == '\0'));
}

// A line the application formatted itself: `newline` tells whether the format added one.
int print_preformatted(const char* text, bool newline) {
    size_t len = std::strlen(text);
    size_t total = len + (newline ? 1 : 0);
    if (total > static_cast<size_t>(INT_MAX)) return -1;
    // The console drops the line's trailing newlines, so only the cut matters here. The text
    // was just measured up to its terminator: the console need not look for one again.
    platform::log::console_nul_free({text, std::min(len, kConsoleLine - 1)});
    return static_cast<int>(total);
}

__attribute__((format(printf, 1, 0))) int console_print(const char* format, va_list ap) {
    char line[kConsoleLine];
    int n = std::vsnprintf(line, sizeof line, format, ap);
    if (n < 0) return n;
    platform::log::console(line);
    return n;
}

}  // namespace

extern "C" {

void TEE_GenerateRandom(void* randomBuffer, uint32_t randomBufferLen) {
    if (randomBuffer == nullptr || randomBufferLen == 0) return;
    muraven::internal::device_random(randomBuffer, randomBufferLen);
}

void TEE_GetSystemTime(TEE_Time* time) {
    if (time == nullptr) return;
    uint64_t ms = muraven::internal::device_time_ms();
    time->seconds = static_cast<uint32_t>(ms / 1000u);
    time->millis = static_cast<uint32_t>(ms % 1000u);
}

void TEE_Panic(TEE_Result panicCode) {
    __android_log_print(ANDROID_LOG_FATAL, "muraven", "TEE_Panic(0x%08x)", panicCode);
    std::abort();
}

int tee_printf(const char* format, ...) {
    if (format == nullptr) return -1;
    va_list ap;
    va_start(ap, format);
    // A preformatted line is taken from the arguments here: handing them on and copying them
    // to peek at the text stalled on the copy longer than the rest of the line took.
    const char* text = is_preformatted(format) ? va_arg(ap, const char*) : nullptr;
    int n;
    if (text != nullptr) {
        n = print_preformatted(text, format[2] == '\n');
    } else {
        va_end(ap);  // a null text is the formatter's to print: the arguments start over
        va_start(ap, format);
        n = console_print(format, ap);
    }
    va_end(ap);
    return n;
}

}  // extern "C"
