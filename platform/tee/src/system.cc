// Random numbers, the system clock, panics and console output of trusted applications.

#include "device_state.h"

#include <tee_internal_api.h>

#include <android/log.h>
#include <platform/log_capture.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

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
    char line[1024];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (n < 0) return n;
    platform::log::console(line);
    return n;
}

}  // extern "C"
