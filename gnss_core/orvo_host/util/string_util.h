// Bounded string helpers.
#pragma once

#include <stdarg.h>
#include <stddef.h>

extern "C" {

// Copies at most n - 1 characters (zero-padded like strncpy) and always terminates dst[n - 1].
char* QmnStrNCpyZero(char* dst, const char* src, size_t n);
int SynVsnprintf(char* buf, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
// 0 for a null buffer; otherwise the formatter's result, with buf[size - 1] terminated.
int SynSnprintf(char* buf, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// ASCII case-insensitive comparison; only 'A'..'Z' are folded.
int strcicmp(const char* a, const char* b);

}  // extern "C"
