// securechannel: diagnostics. Every line goes to the TEE console as "[TVK] " followed by a level
// tag; error records carry the version, the build baseline, the code and the reporting source
// line, so that one line in the platform log points to one place in this source.
#pragma once

#include <cstddef>
#include <cstdint>

// Everything is built in one stack buffer of this size, terminator included.
constexpr size_t LOG_LINE_SIZE = 228;

constexpr int LOG_LEVEL_INFO = 4;
constexpr int LOG_LEVEL_ERROR = 6;

// The texts every error record of the application carries.
#define TVK_LOG_NAME "TVK"
#define TVK_VERSION_TEXT "3.2.3"
#define TVK_BASELINE_TEXT "29834273"

int log_msg(int level, const char* name, const char* format, ...) __attribute__((format(printf, 3, 4)));
void log_error_record(int level, const char* name, int code, int line, const char* version, const char* baseline,
                      const char* format, ...) __attribute__((format(printf, 7, 8)));
void log_set_threshold(uint32_t level);
int log_level_enabled(uint32_t level);
int log_level_tag(char* buffer, int level, const char* name);

// An error record of this application at the line of the reporting statement.
#define TVK_ERROR(code) \
    log_error_record(LOG_LEVEL_ERROR, TVK_LOG_NAME, (code), __LINE__, TVK_VERSION_TEXT, TVK_BASELINE_TEXT, "%s", "")
// A plain level-4 message of this application.
#define TVK_INFO(...) log_msg(LOG_LEVEL_INFO, TVK_LOG_NAME, __VA_ARGS__)
