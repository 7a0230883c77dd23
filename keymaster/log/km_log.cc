#include "log/km_log.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log/km_console.h"
#include "log/km_log_format.h"
#include "km_sanitizer.h"

namespace {

char g_prefix[KM_LOG_LINE_SIZE];
char g_line[KM_LOG_LINE_SIZE];
char g_number[16];

// The lines of the current request. Every request writes a few, so their bytes go into blocks
// that stay with the instance instead of one allocation per line; the first block is kept from
// one request to the next (poisoned for the address sanitizer while unused), the others go.
struct line_block {
    line_block* next;
    size_t used;
    size_t cap;
    char bytes[];
};

constexpr size_t kLineBlockSize = 4096;

line_block* new_block(size_t cap, line_block* next) {
    auto* b = static_cast<line_block*>(malloc(sizeof(line_block) + cap));
    if (!b) return nullptr;
    b->next = next;
    b->used = 0;
    b->cap = cap;
    return b;
}

struct line_list {
    line_block* blocks;  // the newest first; the last one is the kept block
    const char** lines;
    int num;
    int cap;

    // Room for a line of up to `len` bytes behind the kept ones, or nullptr; the line is kept
    // by keep().
    char* room(size_t len) {
        if (num == cap && !grow_index()) return nullptr;
        line_block* b = blocks;
        if (!b || b->cap - b->used < len) {
            b = new_block(len > kLineBlockSize ? len : kLineBlockSize, blocks);
            if (!b) return nullptr;
            blocks = b;
        }
        char* at = b->bytes + b->used;
        KM_UNPOISON(at, len);
        return at;
    }

    // Keeps the `len` bytes at `at`, which room() gave with `room_len` bytes.
    void keep(char* at, size_t len, size_t room_len) {
        KM_POISON(at + len, room_len - len);
        blocks->used += len;
        lines[num++] = at;
    }

    char* store(size_t len) {
        char* at = room(len);
        if (at) keep(at, len, len);
        return at;
    }

    bool grow_index() {
        int grown = cap ? cap * 2 : 64;
        auto* index = static_cast<const char**>(realloc(lines, sizeof(char*) * static_cast<size_t>(grown)));
        if (!index) return false;
        lines = index;
        cap = grown;
        return true;
    }

    void clear() {
        while (blocks && blocks->next) {
            line_block* b = blocks;
            blocks = b->next;
            free(b);
        }
        if (blocks) {
            blocks->used = 0;
            KM_POISON(blocks->bytes, blocks->cap);
        }
        num = 0;
    }

    ~line_list() {
        clear();
        if (blocks) KM_UNPOISON(blocks->bytes, blocks->cap);
        free(blocks);
        free(lines);
        // A line logged later while the program ends starts a new list.
        blocks = nullptr;
        lines = nullptr;
        num = cap = 0;
    }
};

line_list g_lines;

const char* number_text(uint32_t value) {
    int n = snprintf(g_number, sizeof(g_number), "%lu", static_cast<unsigned long>(value));
    if (n < 0 || static_cast<size_t>(n) >= sizeof(g_number)) memset(g_number, 0, sizeof(g_number));
    return g_number;
}

// Keeps a copy of a line of `len` characters for the request.
void keep_line(const char* line, size_t len) {
    char* copy = g_lines.store(len + 1);
    if (!copy) return;  // the line is dropped, as when the list cannot grow
    memcpy(copy, line, len + 1);
}

// `line` was made in place in the list's room (`kept_room`) or in g_line when the list had none;
// `len` is the length the line's text would have had uncut.
void finish_line(int level, char* line, bool kept_room, size_t len) {
    // A longer message is cut at 255 characters.
    line[KM_LOG_LINE_SIZE - 1] = 0;
    km_console_print(line);
    size_t kept = len < KM_LOG_LINE_SIZE - 1 ? len : KM_LOG_LINE_SIZE - 1;
    if (kept_room) g_lines.keep(line, kept + 1, KM_LOG_LINE_SIZE);
    if (level == KM_LOG_DBG) km_log_dbg_line(line);
}

}  // namespace

// Built by hand rather than formatted: the formatting machinery cost more than the rest of the
// line. Statements of the KM_LOG macros have theirs made at compile time.
const char* km_log_prefix(int level, const char* function, int line) {
    size_t total = km_log_prefix_write(g_prefix, sizeof(g_prefix), level, function, strlen(function), line);
    return total > KM_LOG_LINE_SIZE ? KM_LOG_PREFIX_ERROR : g_prefix;
}

namespace {

// Where a line is made: where the request's list keeps it (`in_list`), so that it is not copied
// there, or in g_line when the list has no room.
char* line_buffer(bool* in_list) {
    char* room = g_lines.room(KM_LOG_LINE_SIZE);
    *in_list = room != nullptr;
    return room ? room : g_line;
}

// A line whose format starts with the prefix's "%s"; `prefix_len` is the prefix's length when
// the caller knows it, kUnknownLength otherwise.
constexpr size_t kUnknownLength = SIZE_MAX;

// Writes the line and answers its text, as printed, and the length of that text.
__attribute__((format(printf, 3, 0))) const char* write_line(int level, size_t prefix_len, const char* format,
                                                             va_list args, size_t* printed) {
    bool in_list;
    char* line = line_buffer(&in_list);
    int n;
    if (format[0] == '%' && format[1] == 's') {
        // Every message starts with the prefix: it is copied as it is and only the rest of the
        // message goes through the formatter. The line is the same, cut at the same place.
        const char* prefix = va_arg(args, const char*);
        if (!prefix) prefix = "(null)";
        if (prefix_len == kUnknownLength) prefix_len = strnlen(prefix, KM_LOG_LINE_SIZE - 1);
        memcpy(line, prefix, prefix_len);
        n = km_log_format(line + prefix_len, KM_LOG_LINE_SIZE - prefix_len, format + 2, args);
    } else {
        prefix_len = 0;
        n = km_log_format(line, KM_LOG_LINE_SIZE, format, args);
    }
    // The formatter tells the line's length; only a format error leaves it to be counted.
    size_t len = n >= 0 ? prefix_len + static_cast<size_t>(n) : strnlen(line, KM_LOG_LINE_SIZE);
    finish_line(level, line, in_list, len);
    *printed = len < KM_LOG_LINE_SIZE - 1 ? len : KM_LOG_LINE_SIZE - 1;
    return line;
}

}  // namespace

void km_log_write(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t printed;
    write_line(level, kUnknownLength, format, args, &printed);
    va_end(args);
}

void km_log_write_prefixed(int level, size_t prefix_len, const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t printed;
    write_line(level, prefix_len, format, args, &printed);
    va_end(args);
}

void km_log_write_keeping(km_log_kept_line* kept, int level, size_t prefix_len, const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t printed;
    const char* line = write_line(level, prefix_len, format, args, &printed);
    va_end(args);
    memcpy(kept->text, line, printed + 1);
    kept->length = printed;
}

void km_log_write_kept(int level, const km_log_kept_line* kept) {
    bool in_list;
    char* line = line_buffer(&in_list);
    memcpy(line, kept->text, kept->length + 1);
    finish_line(level, line, in_list, kept->length);
}

void km_log_push(const char* line) { keep_line(line, strlen(line)); }

int km_log_lines_num() { return g_lines.num; }

const char* km_log_line_at(int i) { return i >= 0 && i < g_lines.num ? g_lines.lines[i] : nullptr; }

void km_log_lines_free() { g_lines.clear(); }

void km_dump_hexk(const char* name, const uint8_t* bytes, size_t length) {
    KM_LOGD("%s%s[%d] : \n", name, static_cast<int>(length));
    static char text[4096];
    size_t used = 0;
    text[0] = 0;
    for (size_t i = 0; i < length; i++) {
        used += static_cast<size_t>(snprintf(text + used, sizeof(text) - used, "%02x ", bytes[i]));
        if ((i + 1) % 16 == 0) {
            KM_LOGD("%s%s\n", text);
            used = 0;
            text[0] = 0;
        }
    }
    KM_LOGD("%s%s\n", text);
}

const char* km_tag_to_str(uint32_t value) { return number_text(value); }
const char* km_error_to_str(uint32_t value) { return number_text(value); }
const char* km_algorithm_to_str(uint32_t value) { return number_text(value); }
const char* km_padding_to_str(uint32_t value) { return number_text(value); }
const char* km_purpose_to_str(uint32_t value) { return number_text(value); }
