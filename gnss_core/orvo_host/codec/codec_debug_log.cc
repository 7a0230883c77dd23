#include "codec/codec_debug_log.h"

#include <stdio.h>

namespace {

// Set once by the host before use and only read afterwards.
codec_log_callback_t g_callback = nullptr;
const uint8_t* g_levels = nullptr;

constexpr size_t kTextBuffer = CODEC_LOG_TEXT_MAX + 2;  // 237 bytes, formatted with a limit of 236
constexpr size_t kLineBuffer = 237;
constexpr size_t kLineFlushFree = 9;  // a line is sent once this few bytes remain free

}  // namespace

extern "C" {

codec_log_callback_t Logging_Open(codec_log_callback_t callback, const uint8_t* levels) {
    g_callback = callback;
    g_levels = levels;
    return callback;
}

bool Logging_OkToSend(uint16_t channel, uint16_t mask) {
    return g_levels && (g_levels[channel] & mask) != 0;
}

void Logging_OutputQTDDebug_VA(uint32_t code, const char* format, va_list args) {
    const uint16_t channel = code & 0xFFFF;
    const uint16_t mask = code >> 16;
    if (!g_callback || !format || !Logging_OkToSend(channel, mask)) return;
    char text[kTextBuffer];
    // A limit of 236 leaves at most 235 characters and the NUL.
    if (vsnprintf(text, kTextBuffer - 1, format, args) < 0) return;
    g_callback(text, channel);
}

void Logging_OutputQTDDebug(uint32_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Logging_OutputQTDDebug_VA(code, format, args);
    va_end(args);
}

void log_print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Logging_OutputQTDDebug_VA(CODEC_LOG_CODE_CODEC, format, args);
    va_end(args);
}

void log_dumpData(const uint8_t* bytes, const char* format, int count) {
    if (!bytes || !format) return;
    char line[kLineBuffer];
    size_t used = 0;
    line[0] = '\0';
    for (int i = 0; i < count; i++) {
        if (sizeof line - used <= kLineFlushFree) {
            log_print("%s", line);
            used = 0;
            line[0] = '\0';
        }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        int n = snprintf(line + used, sizeof line - used, format, bytes[i]);
#pragma GCC diagnostic pop
        if (n > 0) used += static_cast<size_t>(n) < sizeof line - used ? static_cast<size_t>(n) : sizeof line - used - 1;
    }
    if (used) log_print("%s", line);
}

}  // extern "C"
