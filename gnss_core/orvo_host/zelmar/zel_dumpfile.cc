// Dump files of the chip family: the settings that enable them, their names in the debug
// directory and the cleanup that keeps the first fault's set and the latest one.
#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include <platform/paths.h>

#include "util/config_mgr.h"
#include "util/log/lal_log.h"
#include "zelmar/zel_fault.h"
#include "zelmar/zel_memdump.h"

namespace {

// Written by the remote logging connection's thread, read on the state thread: one byte.
std::atomic<uint8_t> g_remote_memdump{0};

// "<dir>/<a><b>" into out; false when it does not fit, since a cut path could name (and
// delete or overwrite) another file.
bool join_path(char* out, size_t size, const char* a, const char* b, const char* suffix) {
    const int n = snprintf(out, size, "%s/%s%s%s", zel_debug_dir(), a, b, suffix);
    return n >= 0 && static_cast<size_t>(n) < size;
}

}  // namespace

extern "C" {

const char* zel_debug_dir(void) { return config_string("debug_dir", ZEL_DEFAULT_DEBUG_DIR); }

bool memdump_enabled(void) { return config_int("debug_enable", 0) != 0 || config_int("mem_dump_enable", 0) != 0; }

void get_date_str(const char* name, char* out, int count) {
    if (!out) return;
    const time_t now = time(nullptr);
    struct tm utc;
    memset(&utc, 0, sizeof utc);
    gmtime_r(&now, &utc);
    snprintf(out, ZEL_PREFIX_SIZE, count == 0 ? "%s_first_%02d_%02d_%02d_" : "%s_%02d_%02d_%02d_", name ? name : "",
             utc.tm_hour, utc.tm_min, utc.tm_sec);
}

bool is_memdump(const char* name, const char* file_name) {
    return name && file_name && strstr(file_name, name) && strstr(file_name, ".bin");
}

bool is_first_dumpfile(const char* name, const char* file_name) {
    if (!name || !file_name) return false;
    char first[ZEL_PREFIX_SIZE];
    snprintf(first, sizeof first, "%s_first", name);
    return strstr(file_name, first) && strstr(file_name, ".bin");
}

int remove_old_memdump_files(const char* name) {
    char host[PATH_MAX];
    if (platform_path_resolve(zel_debug_dir(), host, sizeof host) < 0) return 0;
    DIR* dir = opendir(host);
    if (!dir) return 0;
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (!is_memdump(name, entry->d_name)) continue;
        count++;
        if (is_first_dumpfile(name, entry->d_name)) continue;
        char path[ZEL_DUMP_PATH_SIZE], entry_host[PATH_MAX];
        if (!join_path(path, sizeof path, entry->d_name, "", "") ||
            platform_path_resolve(path, entry_host, sizeof entry_host) < 0) {
            log_uni_text_stated_source_util(LAL_LOG_WARNING, "%s: path too long, kept:%s", "remove_old_memdump_files",
                                            entry->d_name);
            continue;
        }
        unlink(entry_host);
    }
    closedir(dir);
    return count;
}

FILE* get_ram_file(const char* prefix, const char* image) {
    char path[ZEL_DUMP_PATH_SIZE], host[PATH_MAX];
    const bool fits = join_path(path, sizeof path, prefix ? prefix : "", image ? image : "", ".bin");
    log_uni_text_stated_source_util(LAL_LOG_INFO, "ZEL SW FAULT: Dumping %s.", path);
    FILE* f = nullptr;
    if (fits && platform_path_resolve(path, host, sizeof host) >= 0) f = fopen(host, "wb");
    if (!f) log_uni_text_stated_source_util(LAL_LOG_ERR, "ZEL SW FAULT: Unable to open %s for writing.", path);
    return f;
}

uint8_t zelmar_remote_memdump_enable(uint8_t flag) {
    const uint8_t on = flag & 1;
    g_remote_memdump.store(on, std::memory_order_relaxed);
    return on;
}

bool zelmar_remote_memdump_enabled(void) { return g_remote_memdump.load(std::memory_order_relaxed) != 0; }

}  // extern "C"
