#include "log/km_log_format.h"

#include <climits>
#include <cstdint>
#include <cstdio>

#include <sys/types.h>

namespace {

enum arg_size : uint8_t { ARG_INT, ARG_LONG, ARG_SIZE };

// One conversion of the formats written directly: [0][width](d|u|x|s) with an optional l or z.
struct conversion {
    bool zero_pad;
    int width;
    arg_size size;
    char kind;
    const char* next;  // the format behind the conversion
};

// Reads the conversion behind a '%'; false for anything the direct path does not write.
bool parse_conversion(const char* p, conversion* c) {
    c->zero_pad = false;
    c->width = 0;
    c->size = ARG_INT;
    if (*p == '0') {
        c->zero_pad = true;
        p++;
    }
    while (*p >= '0' && *p <= '9') {
        if (c->width > 99) return false;
        c->width = c->width * 10 + (*p++ - '0');
    }
    if (*p == 'l') {
        c->size = ARG_LONG;
        p++;
    } else if (*p == 'z') {
        c->size = ARG_SIZE;
        p++;
    }
    c->kind = *p;
    if (c->kind == 's') {
        // Strings take no flags or sizes here.
        if (c->zero_pad || c->width || c->size != ARG_INT) return false;
    } else if (c->kind != 'd' && c->kind != 'u' && c->kind != 'x') {
        return false;
    }
    c->next = p + 1;
    return true;
}

// The bounded output: bytes go in while there is room, and every byte is counted. Messages are
// short, so bytes are copied one by one rather than measured and copied with library calls.
struct line_writer {
    char* out;
    size_t room;  // bytes that may be written before the terminator
    size_t total;

    void put_char(char c) {
        if (total < room) out[total] = c;
        total++;
    }
    void put(const char* text, size_t n) {
        for (size_t i = 0; i < n; i++) put_char(text[i]);
    }
    void put_string(const char* text) {
        while (*text) put_char(*text++);
    }
    void pad(char c, size_t n) {
        for (size_t i = 0; i < n; i++) put_char(c);
    }
};

// Digits of `value` in base `kBase` (lower case), written from the end of `buf`. The base is a
// constant so that the divisions become multiplications and shifts.
template <unsigned kBase>
size_t digits_in(unsigned long long value, char* end) {
    static const char kDigits[] = "0123456789abcdef";
    size_t n = 0;
    do {
        *--end = kDigits[value % kBase];
        value /= kBase;
        n++;
    } while (value != 0);
    return n;
}

// Digits of `value` in base 10 or 16.
size_t digits_of(unsigned long long value, unsigned base, char* end) {
    return base == 16 ? digits_in<16>(value, end) : digits_in<10>(value, end);
}

void put_number(line_writer* w, const conversion& c, va_list* args) {
    unsigned long long magnitude;
    bool negative = false;
    if (c.kind == 'd') {
        long long v = c.size == ARG_INT    ? va_arg(*args, int)
                      : c.size == ARG_LONG ? va_arg(*args, long)
                                           : static_cast<long long>(va_arg(*args, ssize_t));
        negative = v < 0;
        magnitude = negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    } else {
        magnitude = c.size == ARG_INT    ? va_arg(*args, unsigned)
                    : c.size == ARG_LONG ? va_arg(*args, unsigned long)
                                         : va_arg(*args, size_t);
    }
    char buf[24];
    char* end = buf + sizeof(buf);
    size_t n = digits_of(magnitude, c.kind == 'x' ? 16 : 10, end);
    size_t used = n + (negative ? 1 : 0);
    size_t fill = static_cast<size_t>(c.width) > used ? static_cast<size_t>(c.width) - used : 0;
    if (!c.zero_pad) w->pad(' ', fill);
    if (negative) w->put("-", 1);
    if (c.zero_pad) w->pad('0', fill);
    w->put(end - n, n);
}

}  // namespace

int km_log_format(char* out, size_t cap, const char* format, va_list args) {
    // One pass writes the text directly; a conversion it does not write sends the whole format
    // to vsnprintf instead, with the arguments untouched.
    line_writer w{out, cap > 0 ? cap - 1 : 0, 0};
    va_list ap;
    va_copy(ap, args);
    bool direct = true;
    const char* p = format;
    for (char ch; (ch = *p) != 0;) {
        if (ch != '%') {
            w.put_char(ch);
            p++;
            continue;
        }
        if (p[1] == '%') {
            w.put_char('%');
            p += 2;
            continue;
        }
        conversion c;
        if (!parse_conversion(p + 1, &c)) {
            direct = false;
            break;
        }
        p = c.next;
        if (c.kind == 's') {
            const char* text = va_arg(ap, const char*);
            w.put_string(text ? text : "(null)");
        } else {
            put_number(&w, c, &ap);
        }
    }
    va_end(ap);
    if (!direct) return vsnprintf(out, cap, format, args);
    if (cap > 0) out[w.total < cap ? w.total : cap - 1] = 0;
    if (w.total > INT_MAX) return -1;
    return static_cast<int>(w.total);
}
