// Keymaster logging: one console line per report, with a prefix naming the component, the
// level, the function and the source line, and a copy of every line kept for the request.
#pragma once

#include <cstddef>
#include <cstdint>

enum km_log_level : int { KM_LOG_INF = 0, KM_LOG_DBG = 1, KM_LOG_WRN = 2, KM_LOG_ERR = 3 };

constexpr size_t KM_LOG_LINE_SIZE = 256;

// What stands for a prefix that does not fit a line.
inline constexpr char KM_LOG_PREFIX_ERROR[] = "\n*** Logging ERORROR ***\n";

// Writes "keymint [<level name>] (<function>:<line>) " into `out`, cut to `cap` - 1 characters
// and zero-terminated, and returns the length the whole prefix has. A level out of range has an
// empty name. A constant expression: a log statement's prefix is written when it is compiled.
constexpr size_t km_log_prefix_write(char* out, size_t cap, int level, const char* function,
                                     size_t function_len, int line) {
    size_t total = 0;
    auto append = [&](const char* text, size_t len) {
        for (size_t i = 0; i < len; i++, total++)
            if (total + 1 < cap) out[total] = text[i];
    };
    constexpr const char* kLevelNames[4] = {"INF", "DBG", "WRN", "ERR"};
    append("keymint [", 9);
    if (level >= 0 && level < 4) append(kLevelNames[level], 3);
    append("] (", 3);
    append(function, function_len);
    append(":", 1);
    char digits[12] = {};
    size_t n = 0;
    unsigned magnitude = line < 0 ? 0u - static_cast<unsigned>(line) : static_cast<unsigned>(line);
    do {
        digits[sizeof(digits) - 1 - n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (line < 0) digits[sizeof(digits) - 1 - n++] = '-';
    append(digits + sizeof(digits) - n, n);
    append(") ", 2);
    if (cap > 0) out[total < cap ? total : cap - 1] = 0;
    return total;
}

// The prefix for a function and line, or KM_LOG_PREFIX_ERROR when it is longer than a line.
// The text stays until the next call.
const char* km_log_prefix(int level, const char* function, int line);

// A log statement's own prefix, made at compile time from its function's name and its line.
template <size_t N>
struct km_log_site_prefix {
    char text[N];
    size_t length;  // of the text a line begins with
    bool too_long;  // longer than a line: KM_LOG_PREFIX_ERROR stands for it
    constexpr const char* get() const { return too_long ? KM_LOG_PREFIX_ERROR : text; }
};

template <size_t F>
constexpr auto km_log_site_prefix_of(int level, const char (&function)[F], int line) {
    // The level name, the digits, a sign and the punctuation take at most 30 characters.
    constexpr size_t kCap = F + 30 < KM_LOG_LINE_SIZE ? F + 30 : KM_LOG_LINE_SIZE;
    km_log_site_prefix<kCap> prefix{};
    size_t total = km_log_prefix_write(prefix.text, kCap, level, function, F - 1, line);
    prefix.too_long = total > KM_LOG_LINE_SIZE;
    prefix.length = prefix.too_long ? sizeof(KM_LOG_PREFIX_ERROR) - 1 : total < kCap ? total : kCap - 1;
    return prefix;
}
// Formats one line whose format takes the prefix as its first conversion, prints and keeps it.
void km_log_write(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same for a prefix whose length (at most KM_LOG_LINE_SIZE - 1) the caller knows.
void km_log_write_prefixed(int level, size_t prefix_len, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The finished text of a line that a statement writes again and again with the same arguments
// (a command's name and its result): whoever holds it knows when the arguments repeat, and
// writes the kept text again instead of formatting the same line anew.
struct km_log_kept_line {
    size_t length;  // of the text, as printed; 0 while nothing is kept
    char text[KM_LOG_LINE_SIZE];
};
// km_log_write_prefixed that also keeps the line's text in `kept`.
void km_log_write_keeping(km_log_kept_line* kept, int level, size_t prefix_len, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Writes the line `kept` holds, exactly as km_log_write_keeping wrote it.
void km_log_write_kept(int level, const km_log_kept_line* kept);
void km_log_push(const char* line);
// The lines kept for the current request, and their release at its end.
int km_log_lines_num();
const char* km_log_line_at(int i);
void km_log_lines_free();

// Debug hooks: a debug build would print these; this one does not, and its calls cost nothing.
inline void km_log_dbg(uint64_t) {}
inline void km_log_dbg_line(const char*) {}

void km_dump_hexk(const char* name, const uint8_t* bytes, size_t length);

// Numbers stand in for names in messages; the texts share one buffer.
const char* km_tag_to_str(uint32_t value);
const char* km_error_to_str(uint32_t value);
const char* km_algorithm_to_str(uint32_t value);
const char* km_padding_to_str(uint32_t value);
const char* km_purpose_to_str(uint32_t value);

// Message formats begin with "%s", which takes the prefix: a constant of the statement, since
// every request logs and building the prefix for each line cost as much as the message.
#define KM_LOG(level, fmt, ...)                                                                       \
    ({                                                                                                \
        static constexpr auto km_log_site_prefix_ = km_log_site_prefix_of(level, __func__, __LINE__); \
        km_log_write_prefixed(level, km_log_site_prefix_.length, fmt,                                 \
                              km_log_site_prefix_.get() __VA_OPT__(, ) __VA_ARGS__);                  \
    })
// KM_LOG that keeps the line's text in `kept` (a km_log_kept_line*) to be written again.
#define KM_LOG_KEEPING(kept, level, fmt, ...)                                                         \
    ({                                                                                                \
        static constexpr auto km_log_site_prefix_ = km_log_site_prefix_of(level, __func__, __LINE__); \
        km_log_write_keeping(kept, level, km_log_site_prefix_.length, fmt,                            \
                             km_log_site_prefix_.get() __VA_OPT__(, ) __VA_ARGS__);                   \
    })
#define KM_LOGI(fmt, ...) KM_LOG(KM_LOG_INF, fmt __VA_OPT__(, ) __VA_ARGS__)
#define KM_LOGD(fmt, ...) KM_LOG(KM_LOG_DBG, fmt __VA_OPT__(, ) __VA_ARGS__)
#define KM_LOGW(fmt, ...) KM_LOG(KM_LOG_WRN, fmt __VA_OPT__(, ) __VA_ARGS__)
#define KM_LOGE(fmt, ...) KM_LOG(KM_LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
