// The process wake lock through the kernel's wake-lock files (below $VENDOR_ROOT on a host).
#include "lal/lal_wakelock.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <platform/paths.h>

#include "config/lal_config.h"
#include "util/log/lal_log.h"

namespace {

// Holds one kernel wake lock on behalf of many reasons, kept as bits of a mask. The first acquire
// writes the lock's name to the lock file, and the release that empties the mask writes it to the
// unlock file. A reason is a flag and not a count, so acquiring it twice needs one release.
// lal_Wakelock_Open must come first, since without a name acquire and release just log.
constexpr char kWakeLock[] = "/sys/power/wake_lock";
constexpr char kWakeUnlock[] = "/sys/power/wake_unlock";

// held records that the lock file was written, apart from the reasons, so further reasons cause no
// further write.
struct wakelock_t {
    uint32_t reasons;
    bool held;
    char name[LAL_WAKELOCK_NAME_SIZE];
    size_t name_length;  // 0: wake locks disabled
    pthread_mutex_t mutex;
};

wakelock_t g_lock = {0, false, {0}, 0, PTHREAD_MUTEX_INITIALIZER};

void write_file(const char* device_path) {
    char path[512];
    // An unresolved path and a failed open both end as -1 and are handled together below.
    const int fd = platform_path_resolve(device_path, path, sizeof path) >= 0 ? open(path, O_WRONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "Wakelock: open %s errno %d", device_path, errno);
        return;
    }
    // The kernel takes the name with its terminating zero.
    const ssize_t n = write(fd, g_lock.name, g_lock.name_length + 1);
    // A short write counts as a failure too, since the kernel would have seen an incomplete name.
    if (n != static_cast<ssize_t>(g_lock.name_length + 1))
        log_uni_text_stated_source_util(LAL_LOG_ERR, "Wakelock: write %s fd:%d ret:%d errno %d", device_path, fd,
                                        static_cast<int>(n), errno);
    close(fd);
}

}  // namespace

extern "C" {

// Changes the state without the mutex, so call it before other threads acquire or release.
void lal_Wakelock_Open(void) {
    g_lock.reasons = 0;
    g_lock.held = false;
    g_lock.name_length = 0;
    const char* name = lal_get_host_config()->wakelock_name;
    if (name[0]) {
        // A longer name is cut to the buffer size less one, leaving room for the zero set on the
        // next line.
        strncpy(g_lock.name, name, sizeof g_lock.name - 1);
        g_lock.name[sizeof g_lock.name - 1] = 0;
        g_lock.name_length = strlen(g_lock.name);
        // The kernel keeps such a lock by name after a process ends, so one left by an earlier run
        // is dropped here.
        write_file(kWakeUnlock);
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Wakelock init name:'%s'", g_lock.name);
    } else {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Wakelock init - wakelocks disabled");
    }
}

void LAL_Wakelock_Acquire(int reason) {
    if (!g_lock.name_length) {
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "Wakelock: aquire %d but wakelocks disabled (HWName:NULL)", reason);
        return;
    }
    pthread_mutex_lock(&g_lock.mutex);
    // A reason outside 0 to 31 sets no bit, as the shift would be undefined, but the lock is still
    // taken.
    if (reason >= 0 && reason < 32) g_lock.reasons |= 1u << reason;
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Wakelock: aquire %d, total : Wakelocks:0x%x", reason, g_lock.reasons);
    // Reasons 2 and then 5 give the masks 0x4 and 0x24 with one write to the lock file. Releasing
    // 2 leaves 0x20 and the lock held; releasing 5 leaves 0 and unlocks.
    if (!g_lock.held) {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Wakelock HW: LOCK");
        write_file(kWakeLock);
        g_lock.held = true;
    }
    pthread_mutex_unlock(&g_lock.mutex);
}

void LAL_Wakelock_Release(int reason) {
    if (!g_lock.name_length) {
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "Wakelock: release %d but wakelocks disabled (HWName:NULL)", reason);
        return;
    }
    pthread_mutex_lock(&g_lock.mutex);
    if (reason >= 0 && reason < 32) g_lock.reasons &= ~(1u << reason);
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Wakelock: release %d, total : Wakelocks:0x%x", reason, g_lock.reasons);
    if (!g_lock.reasons && g_lock.held) {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Wakelock HW: UNLOCK");
        write_file(kWakeUnlock);
        g_lock.held = false;
    }
    pthread_mutex_unlock(&g_lock.mutex);
}

void lal_Wakelock_Close(void) {
    if (!g_lock.name_length) return;
    LAL_Wakelock_Release(-1);
    g_lock.reasons = 0;
    g_lock.held = false;
    // From here on acquire and release just log, until the next lal_Wakelock_Open with a name.
    g_lock.name_length = 0;
}

uint32_t lal_wakelock_reasons(void) { return g_lock.reasons; }
bool lal_wakelock_held(void) { return g_lock.held; }

}  // extern "C"
