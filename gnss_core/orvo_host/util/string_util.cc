/*
 * Null-tolerant wrappers around the C string copier and formatter, plus a comparison that folds
 * ASCII case byte by byte without consulting the locale.
 */
#include "util/string_util.h"

#include <stdio.h>
#include <string.h>

namespace {

int fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

}  // namespace

extern "C" {

char* QmnStrNCpyZero(char* dst, const char* src, size_t n) {
    if (!dst || n == 0) return dst;
    strncpy(dst, src ? src : "", n - 1);
    dst[n - 1] = '\0';
    return dst;
}

int SynVsnprintf(char* buf, size_t size, const char* format, va_list args) {
    if (!buf || !format) return 0;
    return vsnprintf(buf, size, format, args);
}

int SynSnprintf(char* buf, size_t size, const char* format, ...) {
    if (!buf) return 0;
    va_list args;
    va_start(args, format);
    int n = SynVsnprintf(buf, size, format, args);
    va_end(args);
    if (size) buf[size - 1] = '\0';
    return n;
}

int strcicmp(const char* a, const char* b) {
    for (;; a++, b++) {
        int d = fold(static_cast<unsigned char>(*a)) - fold(static_cast<unsigned char>(*b));
        // Ends at the first difference or at the end of either string: "ab" against "abc" gives 0
        // - 'c' = -99.
        if (d != 0 || !*a || !*b) return d;
    }
}

}  // extern "C"
