// Log lines of the device-root-key applications: each goes to the TEE console and into the
// log ring. Error lines carry the source file's base name and line.
#pragma once

#include "common/rk_variant.h"

#include <cstdarg>

// Formats one line, keeps it in the ring and prints it; 0, -12002 for a missing tag, path or
// format, -12003 when the prefix cannot be formatted. Callers never fail on its result.
int log_print(const char* levelTag, const char* path, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int log_vprint(const char* levelTag, const char* path, int line, const char* format, va_list args)
    __attribute__((format(printf, 4, 0)));

// The last occurrence of `character` at a position after the first, or null.
const char* findLastOf(const char* text, char character);
// The text after the last '/' (the first character not considered), or the whole path.
const char* logBaseName(const char* path);

#define LOG_E(...) log_print(RK_TAG_ERROR, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_I(...) log_print(RK_TAG_INFO, __FILE__, __LINE__, __VA_ARGS__)
