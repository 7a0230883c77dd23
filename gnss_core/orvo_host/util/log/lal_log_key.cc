/*
 * Loads the log key from the configured file and turns its hex text into 32 bytes. Reading
 * resolves the path, takes one read of the file and hands the bytes to the parser. A failure at
 * any step ends in the same warning, which an atomic flag holds to one per process until it is
 * reset.
 */
#include "util/log/lal_log_key.h"

#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include <platform/paths.h>

#include "util/config_mgr.h"
#include "util/log/lal_log.h"

namespace {

std::atomic<bool> g_missing_logged{false};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" {

// Writes to key only after the whole text has passed, so a failed parse leaves the caller's buffer
// untouched. Each digit pair gives one byte, high digit first: "4f" becomes 4 << 4 | 15 = 79.
int lal_log_key_parse(const char* text, size_t length, uint8_t key[LAL_LOG_KEY_SIZE]) {
    if (!text || length < 2 * LAL_LOG_KEY_SIZE) return 0;
    uint8_t out[LAL_LOG_KEY_SIZE];
    for (int i = 0; i < LAL_LOG_KEY_SIZE; i++) {
        const int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return 0;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    for (size_t i = 2 * LAL_LOG_KEY_SIZE; i < length; i++)
        if (text[i] != '\n' && text[i] != '\r' && text[i] != ' ' && text[i] != '\t') return 0;
    memcpy(key, out, sizeof out);
    memset(out, 0, sizeof out);
    return 1;
}

void lal_log_key_missing(const char* who) {
    // exchange returns the previous value, so of several threads failing together just one logs.
    if (!g_missing_logged.exchange(true))
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "%s: no log key, encrypted log channels stay closed", who);
}

int lal_log_key_read(uint8_t key[LAL_LOG_KEY_SIZE]) {
    const char* name = config_string(LAL_LOG_KEY_FILE_KEY, LAL_LOG_KEY_FILE_DEFAULT);
    char path[PATH_MAX];
    char text[128];
    ssize_t n = -1;
    if (name && platform_path_resolve(name, path, sizeof path) >= 0) {
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            n = read(fd, text, sizeof text);
            close(fd);
        }
    }
    const int ok = n > 0 && lal_log_key_parse(text, static_cast<size_t>(n), key);
    memset(text, 0, sizeof text);
    if (!ok) lal_log_key_missing("lal_log_key_read");
    return ok;
}

void lal_log_key_reset(void) { g_missing_logged.store(false); }

}  // extern "C"
