#include "common/log/log.h"

#include "common/log/log_ring.h"
#include "common/rk_errors.h"

#include <tee_internal_api.h>

#include <cstdio>
#include <cstring>

namespace {

// A line is built in a stack buffer of this size (at most 1023 characters).
constexpr size_t kLineBuffer = 1024;
constexpr int kNameWidth = 18;

// Written straight to the console: the ring must not hold lines about its own logging.
void print_failure_invalid_argument(int line) {
    tee_printf(RK_TAG_ERROR " %-18s:%4d: %s : Invalid argument.\n", logBaseName(__FILE__), line,
               "log_print");
}

void print_failure_format(int line, int error) {
    tee_printf(RK_TAG_ERROR " %-18s:%4d: Failed to print buffer with error %d.\n",
               logBaseName(__FILE__), line, error);
}

int format_prefix(char* buffer, const char* levelTag, const char* base, int line) {
#if defined(ROOTKEY_VARIANT_PROV)
    return snprintf(buffer, kLineBuffer, "%s %-*s:%4d: ", levelTag, kNameWidth, base, line);
#else
    (void)levelTag;  // checked by the caller, left out of the line
    return snprintf(buffer, kLineBuffer, "%-*s,%d:", kNameWidth, base, line);
#endif
}

}  // namespace

const char* findLastOf(const char* text, char character) {
    if (text == nullptr || text[0] == '\0') return nullptr;
    const char* found = strrchr(text + 1, character);
    return found;
}

const char* logBaseName(const char* path) {
    const char* slash = findLastOf(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

int log_vprint(const char* levelTag, const char* path, int line, const char* format, va_list args) {
    if (levelTag == nullptr || path == nullptr || format == nullptr) {
        print_failure_invalid_argument(__LINE__);
        return RK_ERR_INVALID_ARGUMENT;
    }
    char buffer[kLineBuffer];
    int prefix = format_prefix(buffer, levelTag, logBaseName(path), line);
    if (prefix < 0 || static_cast<size_t>(prefix) >= kLineBuffer) {
        print_failure_format(__LINE__, prefix);
        return RK_ERR_LENGTH;
    }
    // A message that does not fit is cut at the buffer; the prefix is what must survive.
    buffer[prefix] = '\0';
    buffer[kLineBuffer - 1] = '\0';
    vsnprintf(buffer + prefix, kLineBuffer - static_cast<size_t>(prefix), format, args);
    size_t length = strnlen(buffer, kLineBuffer - 1);
    logRingPush(buffer, length);
    tee_printf("%s\n", buffer);
    return RK_OK;
}

int log_print(const char* levelTag, const char* path, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = log_vprint(levelTag, path, line, format, args);
    va_end(args);
    return result;
}
