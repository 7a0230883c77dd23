// Formatting of one log message into a bounded buffer, with the result of vsnprintf.
#pragma once

#include <cstdarg>
#include <cstddef>

// Writes `format` with `args` into `out` (`cap` bytes, cut and zero-terminated like vsnprintf)
// and returns the length the whole text would have, or a negative value on a format error.
// Messages use a handful of plain conversions (%s, %d, %u, %x, %zu, zero-padded widths); those
// are written directly, and any other format goes to vsnprintf, so the text is always the same.
int km_log_format(char* out, size_t cap, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
