/*
 * Tests, copies and deletes files named by device paths. Each path is resolved to a host path just
 * before the system call that uses it, and one that does not resolve counts as a failure, not as a
 * path to try unchanged.
 */
#include "util/file_util.h"

#include "util/log/lal_log.h"

#include <platform/paths.h>

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kCopyChunk = 512;
// Longest joined folder + entry name; a longer one is skipped rather than cut, since a cut
// path can name (and delete) a different file.
constexpr size_t kMaxJoinedPath = 126;

bool host_path(const char* device_path, char* out, size_t size) {
    return device_path && platform_path_resolve(device_path, out, size) >= 0;
}

FILE* open_device_file(const char* path, const char* mode) {
    char host[PATH_MAX];
    return host_path(path, host, sizeof host) ? fopen(host, mode) : nullptr;
}

}  // namespace

extern "C" {

int file_exists(const char* path) {
    char host[PATH_MAX];
    struct stat st;
    return host_path(path, host, sizeof host) && stat(host, &st) == 0;
}

// Opening the target empties it, and a copy that fails later leaves it in place, so a 0 does not
// mean the old target survived.
int LalFileCopy(const char* src, const char* dst) {
    FILE* in = open_device_file(src, "rb");
    if (!in) return 0;
    FILE* out = open_device_file(dst, "wb");
    if (!out) {
        fclose(in);
        return 0;
    }
    int ok = 1;
    char buffer[kCopyChunk];
    size_t n;
    // A short read ends the loop: a 1024-byte file takes reads of 512, 512 and 0.
    do {
        n = fread(buffer, 1, sizeof buffer, in);
        if (n && fwrite(buffer, 1, n, out) != n) ok = 0;
    } while (n == sizeof buffer);
    // Buffered bytes may reach the file only at fclose, so a late write error, such as a full
    // disk, shows up here.
    if (fclose(out) != 0) ok = 0;
    fclose(in);
    return ok;
}

void LalRemoveFolderFiles(const char* folder) {
    if (!folder) return;
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: folderName=%s", "LalRemoveFolderFiles", folder);
    char host[PATH_MAX];
    if (!host_path(folder, host, sizeof host)) return;
    DIR* dir = opendir(host);
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
        char joined[kMaxJoinedPath + 1];
        int n = snprintf(joined, sizeof joined, "%s%s", folder, entry->d_name);
        // snprintf returns the length the whole path needs, even when it was cut, so anything
        // above 126 is caught.
        if (n < 0 || static_cast<size_t>(n) > kMaxJoinedPath) {
            log_uni_text_stated_source_util(LAL_LOG_WARNING, "%s: path too long, skipped:%s%s",
                                            "LalRemoveFolderFiles", folder, entry->d_name);
            continue;
        }
        char joined_host[PATH_MAX];
        int rc = -1;
        // Preset so that the log shows a cause when the path does not resolve and unlink is not
        // called.
        errno = ENAMETOOLONG;
        if (host_path(joined, joined_host, sizeof joined_host)) rc = unlink(joined_host);
        // errno means nothing after a success, so 0 is logged then.
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: fN:%s retVal=%d errno=%d", "LalRemoveFolderFiles",
                                        joined, rc, rc == 0 ? 0 : errno);
    }
    closedir(dir);
}

}  // extern "C"
