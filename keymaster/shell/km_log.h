// Keymaster logging: one console line per report, with a prefix naming the component, the
// level, the function and the source line, and a copy of every line kept for the request.
#pragma once

#include <cstddef>
#include <cstdint>

enum km_log_level : int { KM_LOG_INF = 0, KM_LOG_DBG = 1, KM_LOG_WRN = 2, KM_LOG_ERR = 3 };

constexpr size_t KM_LOG_LINE_SIZE = 256;

const char* km_log_prefix(int level, const char* function, int line);
// Formats one line whose format takes the prefix as its first conversion, prints and keeps it.
void km_log_write(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void km_log_push(const char* line);
// The lines kept for the current request, and their release at its end.
int km_log_lines_num();
const char* km_log_line_at(int i);
void km_log_lines_free();

// Debug hooks: a debug build would print these; this one does not.
void km_log_dbg(uint64_t value);
void km_log_dbg_line(const char* line);

void km_dump_hexk(const char* name, const uint8_t* bytes, size_t length);

// Numbers stand in for names in messages; the texts share one buffer.
const char* km_tag_to_str(uint32_t value);
const char* km_error_to_str(uint32_t value);
const char* km_algorithm_to_str(uint32_t value);
const char* km_padding_to_str(uint32_t value);
const char* km_purpose_to_str(uint32_t value);

// Message formats begin with "%s", which takes the prefix.
#define KM_LOG(level, fmt, ...) \
    km_log_write(level, fmt, km_log_prefix(level, __func__, __LINE__) __VA_OPT__(, ) __VA_ARGS__)
#define KM_LOGI(fmt, ...) KM_LOG(KM_LOG_INF, fmt __VA_OPT__(, ) __VA_ARGS__)
#define KM_LOGD(fmt, ...) KM_LOG(KM_LOG_DBG, fmt __VA_OPT__(, ) __VA_ARGS__)
#define KM_LOGW(fmt, ...) KM_LOG(KM_LOG_WRN, fmt __VA_OPT__(, ) __VA_ARGS__)
#define KM_LOGE(fmt, ...) KM_LOG(KM_LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
