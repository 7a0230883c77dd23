/*
 * Wraps poll() so that another thread can wake or permanently abort a wait. Two internal pipes
 * occupy the first entries, abort at index 0 and event at index 1, and the caller's handles
 * follow. A waiter holds wait_mutex for its whole wait and publishes a waiting flag under
 * signal_mutex; select_abortable_abort writes to the abort pipe and then waits for that flag to
 * drop. Handles remain the caller's property and are never closed here.
 */
#include "util/posix/posix_sel_abortable.h"

#include "util/ex_alloc.h"
#include "util/log/lal_assert.h"
#include "util/log/lal_log.h"
#include "util/time_util.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr char kSource[] = "gnss_core/orvo_host/util/posix/posix_sel_abortable";
constexpr uint32_t kAbortedSleepMs = 5;
constexpr int kAbortAnswerSeconds = 3;

void make_pipe(int ends[2]) {
    // Non-blocking ends let select_abortable_event_clear stop at an empty pipe and keep a writer
    // from hanging on a full one. If creation fails the ends are -1, which poll ignores.
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "%s: pipe() errno=%d", "select_abortable_create", errno);
        ends[0] = ends[1] = -1;
    }
}

// This order is fixed, because select_abortable_wait tells abort from event by index alone.
void register_pipes(select_abortable_t* sel) {
    sel->count = 0;
    select_abortable_add_handle(sel, sel->abort_pipe[0], SELECT_ABORTABLE_READ);
    select_abortable_add_handle(sel, sel->event_pipe[0], SELECT_ABORTABLE_READ);
}

// Retries only when a signal interrupted the write. A full pipe needs no retry, since the bytes
// already in it wake the waiter.
void write_one(int fd) {
    const uint8_t one = 1;
    ssize_t n;
    do n = write(fd, &one, 1);
    while (n < 0 && errno == EINTR);
}

// Takes the descriptor by reference and marks it closed, so a repeated call cannot close a number
// that has since been reused.
void close_end(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

extern "C" {

select_abortable_t* select_abortable_create(void) {
    auto* sel = static_cast<select_abortable_t*>(ExCalloc(sizeof(select_abortable_t)));
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Created select_abortable %p", static_cast<void*>(sel));
    make_pipe(sel->abort_pipe);
    make_pipe(sel->event_pipe);
    pthread_mutex_init(&sel->wait_mutex, nullptr);
    pthread_mutex_init(&sel->signal_mutex, nullptr);
    pthread_cond_init(&sel->signal_cond, nullptr);
    register_pipes(sel);
    return sel;
}

// Returns 1 when added and 0 when the table is full; the two pipes count towards the limit.
int select_abortable_add_handle(select_abortable_t* sel, int fd, int flags) {
    if (sel->count >= SELECT_ABORTABLE_MAX_ENTRIES) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "%s too many file descriptors (%d)", "select_abortable_add_handle",
                                        sel->count);
        return 0;
    }
    short events = 0;
    if (flags & (SELECT_ABORTABLE_READ | SELECT_ABORTABLE_READ2)) events |= POLLIN | POLLPRI;
    if (flags & SELECT_ABORTABLE_WRITE) events |= POLLOUT;
    if (flags & SELECT_ABORTABLE_HUP) events |= POLLHUP;
    pollfd& entry = sel->entries[sel->count++];
    entry.fd = fd;
    entry.events = events;
    entry.revents = 0;
    return 1;
}

int select_abortable_add_socket(select_abortable_t* sel, int fd, int flags) {
    return select_abortable_add_handle(sel, fd, flags);
}

void select_abortable_clear_handles(select_abortable_t* sel) { register_pipes(sel); }

// Entries are examined in index order and the first match decides, so an abort outranks an event,
// and an event outranks the caller's handles.
int select_abortable_wait(select_abortable_t* sel, int timeout_ms) {
    pthread_mutex_lock(&sel->wait_mutex);
    pthread_mutex_lock(&sel->signal_mutex);
    sel->waiting = 1;
    pthread_mutex_unlock(&sel->signal_mutex);

    // Stays the result when poll fails, an interrupting signal included, or when an entry reports
    // only an error condition.
    int result = SELECT_ABORTABLE_ERROR;
    // A timeout of 0 is passed on as -1, poll's wait without limit, so this function cannot be
    // used for an instant check.
    int polled = poll(sel->entries, static_cast<nfds_t>(sel->count), timeout_ms == 0 ? -1 : timeout_ms);
    if (polled == 0) {
        result = SELECT_ABORTABLE_TIMEOUT;
    } else if (polled > 0) {
        for (int i = 0; i < sel->count; i++) {
            const short revents = sel->entries[i].revents;
            // Tested before readability, so an entry that is both hung up and readable reports
            // HANGUP; the caller has to read on to get the remaining data.
            if (revents & POLLHUP) {
                result = SELECT_ABORTABLE_HANGUP;
                break;
            }
            if (revents & (POLLIN | POLLPRI | POLLOUT)) {
                if (i == 0) {
                    // The first report goes back at once (a closing thread waits for this
                    // one); a caller that keeps waiting on an aborted select is slowed down
                    // rather than left to spin.
                    if (sel->abort_reported) ThreadSleep(kAbortedSleepMs);
                    sel->abort_reported = 1;
                    result = SELECT_ABORTABLE_ABORTED;
                } else {
                    result = i == 1 ? SELECT_ABORTABLE_EVENT : SELECT_ABORTABLE_READY;
                }
                break;
            }
        }
    }

    pthread_mutex_lock(&sel->signal_mutex);
    // Cleared under the mutex before the broadcast, so an aborting thread that wakes finds its
    // condition met.
    sel->waiting = 0;
    pthread_cond_broadcast(&sel->signal_cond);
    pthread_mutex_unlock(&sel->signal_mutex);
    pthread_mutex_unlock(&sel->wait_mutex);
    return result;
}

void select_abortable_event_fire(select_abortable_t* sel) { write_one(sel->event_pipe[1]); }

// Reads until the pipe is empty, so several fires before a clear count as one event.
void select_abortable_event_clear(select_abortable_t* sel) {
    uint8_t byte;
    while (read(sel->event_pipe[0], &byte, 1) == 1) {
    }
}

// The byte written here is never read back, so every later wait returns ABORTED too; an aborted
// select cannot be used again.
void select_abortable_abort(select_abortable_t* sel) {
    log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: Aborting select_abortable: %p", "select_abortable_abort",
                                    static_cast<void*>(sel));
    write_one(sel->abort_pipe[1]);
    // The outcome only goes to the log line at the end; the actual waiting is done on the flag
    // below.
    const int try_lock = pthread_mutex_trylock(&sel->wait_mutex);
    if (try_lock == 0) pthread_mutex_unlock(&sel->wait_mutex);

    // Wait for a waiting thread to leave its poll. The flag is the condition's predicate, so
    // a wait that ends between the try-lock and this point is not waited for in vain.
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += kAbortAnswerSeconds;
    bool timed_out = false;
    pthread_mutex_lock(&sel->signal_mutex);
    // The deadline is absolute, so spurious wake-ups do not stretch the 3 seconds.
    while (sel->waiting && !timed_out)
        timed_out = pthread_cond_timedwait(&sel->signal_cond, &sel->signal_mutex, &deadline) == ETIMEDOUT;
    pthread_mutex_unlock(&sel->signal_mutex);
    if (timed_out) lal_util_assert("select_abortable_abort() timed out", kSource, 223);

    log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: %p: tryLock=%d", "select_abortable_abort",
                                    static_cast<void*>(sel), try_lock);
}

void select_abortable_destroy(select_abortable_t* sel) {
    if (!sel) return;
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Destroying select_abortable %p", static_cast<void*>(sel));
    // Aborting first gets a thread out of poll before the pipes and mutexes it uses are taken
    // away. No thread may start a new wait after this.
    select_abortable_abort(sel);
    select_abortable_clear_handles(sel);
    close_end(sel->abort_pipe[0]);
    close_end(sel->abort_pipe[1]);
    close_end(sel->event_pipe[0]);
    close_end(sel->event_pipe[1]);
    pthread_cond_destroy(&sel->signal_cond);
    pthread_mutex_destroy(&sel->signal_mutex);
    pthread_mutex_destroy(&sel->wait_mutex);
    ExFree(sel);
}

}  // extern "C"
