// The codec debug log: the output channel of the codec's own diagnostics and of the compact
// float pair. A host installs a callback and a table of enabled channels; until it does,
// everything here is dropped. Nothing inside the library installs the hook.
#pragma once

#include <stdarg.h>
#include <stdint.h>

extern "C" {

typedef void (*codec_log_callback_t)(const char* text, uint16_t channel);

// A debug-log code: channel in the low 16 bits, mask in the high 16 bits.
#define CODEC_LOG_CODE_CODEC 0x1001Cu         // channel 28, mask 1
#define CODEC_LOG_CODE_COMPACT_FLOAT 0x10027u  // channel 39, mask 1
#define CODEC_LOG_TEXT_MAX 235                 // characters of one delivered text

// Installs the hook: `levels` is a table of byte masks indexed by channel number, which
// must cover every channel the host enables. Returns the callback.
codec_log_callback_t Logging_Open(codec_log_callback_t callback, const uint8_t* levels);
bool Logging_OkToSend(uint16_t channel, uint16_t mask);
void Logging_OutputQTDDebug_VA(uint32_t code, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
void Logging_OutputQTDDebug(uint32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints `count` bytes, each formatted with `format` ("%d " or "%02x "), packed into lines.
void log_dumpData(const uint8_t* bytes, const char* format, int count);

}  // extern "C"
