// The file-writer client: the log stream into a file that rotates into path.1 .. path.N.
// Log lines come from any thread (the log sink writes straight into the file) while the
// state thread may rotate or reopen it, so every write, header and rotation runs under the
// writer's lock.
#include <android/log.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include <platform/paths.h>

#include "util/ex_alloc.h"
#include "util/log/lal_log.h"
#include "util/log/lal_log_key.h"
#include "util/log/lal_log_util.h"
#include "util/log/lal_router_calls.h"
#include "util/posix/posix_sel_abortable.h"
#include "util/xport/log_clients.h"

namespace {

constexpr char kTag[] = "GNSS";
// These bounds apply only when a creation request exceeds its total size; a count that fits is
// kept as given, even 0.
constexpr uint16_t kMinRotatedCount = 3;
constexpr uint16_t kMaxRotatedCount = 1023;
constexpr uint32_t kHeaderFrameCapacity = 0x10000;  // a sender's frame buffer
// Atomic because the maker may be set while other threads are writing; while it is null, files get
// no header.
std::atomic<xport_file_header_maker_t> g_header_maker{nullptr};

// common must stay the first member, because as_writer casts the connection pointer to the writer.
// The lock guards the file, its position, the limits and the reopen flag; path and sel do not
// change after creation.
struct file_writer_t {
    xport_connection_t common;
    char* path;  // host path
    FILE* file;
    // Size of the current file, taken from its end on opening and then advanced by what each write
    // reports. It decides when to rotate.
    int64_t position;
    uint64_t max_file_size;
    uint64_t max_total_size;
    uint16_t file_count;
    // Set by XPORT_ReopenFileWriterClient and carried out by the next send.
    uint8_t reopen;
    lal_log_util_t* log;
    // No descriptors are added to it; it only holds a receiver until close or destroy aborts it.
    select_abortable_t* sel;
    pthread_mutex_t lock;
};

file_writer_t* as_writer(xport_connection_t* conn) { return reinterpret_cast<file_writer_t*>(conn); }

// Keeps file_count + 1 files of max_file_size within max_total_size.
void adjust_limits(file_writer_t* w, uint64_t max_file_size, uint64_t max_total_size, uint16_t file_count, bool clamp) {
    uint64_t needed = 0;
    // The extra one is the live file beside the numbered ones: 1000000 bytes with a count of 4
    // need 5000000. An overflowing product counts as too large.
    const bool overflow = __builtin_mul_overflow(max_file_size, static_cast<uint64_t>(file_count) + 1, &needed);
    if (overflow || max_total_size < needed) {
        __android_log_print(ANDROID_LOG_WARN, kTag,
                            "%s: requested log size (%llu) exceeded max allowed (%lu).  max allowed will be used",
                            "XPORT_FileWriterClientCreate",
                            static_cast<unsigned long long>(max_file_size * file_count),
                            static_cast<unsigned long>(max_total_size));
        if (clamp) {
            if (file_count < kMinRotatedCount) file_count = kMinRotatedCount;
            if (file_count > kMaxRotatedCount) file_count = kMaxRotatedCount;
        }
        // A creation with a total of 4000000, a file size of 3000000 and a count of 1 needs
        // 6000000, so the count rises to 3 and each file gets 1000000. The added one also keeps
        // the divisor above zero when an update passes a count of 0.
        max_file_size = max_total_size / (static_cast<uint64_t>(file_count) + 1);
    }
    w->max_file_size = max_file_size;
    w->max_total_size = max_total_size;
    w->file_count = file_count;
}

// With a caller name, errors go to the Android log: send calls this with the lock held, and a
// library log line could come back to this same writer. Creation passes null and uses the library
// log.
int64_t end_position(FILE* f, const char* who) {
    if (fseek(f, 0, SEEK_END) != 0) {
        if (who) __android_log_print(ANDROID_LOG_WARN, kTag, "%s: fseek() error:%d", who, errno);
        else log_uni_text_stated_source_util(LAL_LOG_DEBUG, "fseek error %d", errno);
    }
    const long pos = ftell(f);
    if (pos < 0) {
        if (who) __android_log_print(ANDROID_LOG_WARN, kTag, "%s: ftell() error:%d", who, errno);
        else log_uni_text_stated_source_util(LAL_LOG_DEBUG, "ftell error %d", errno);
        // A file whose position is unknown is counted as empty.
        return 0;
    }
    return pos;
}

// The catalogue identification that opens every file: the reading tool picks the message
// layouts by it.
void write_header(file_writer_t* w) {
    const xport_file_header_maker_t maker = g_header_maker.load(std::memory_order_acquire);
    if (!w->file || !maker) return;
    static uint8_t frame[kHeaderFrameCapacity];  // only used under the writer's lock
    uint32_t length = 0;
    // When the maker fails, the file simply starts without a header.
    if (maker(frame, sizeof frame, &length) != 0) return;
    w->position += lal_log_write_to_file(w->log, w->file, frame, static_cast<int>(length));
}

void unlink_err_check(const char* path) {
    if (unlink(path) != 0) __android_log_print(ANDROID_LOG_WARN, kTag, "%s: unlink() error=%d", "unlink_err_check", errno);
}

void rename_err_check(const char* from, const char* to) {
    if (rename(from, to) != 0)
        __android_log_print(ANDROID_LOG_WARN, kTag, "%s: rename() error=%d", "rename_err_check", errno);
}

bool exists(const char* path) { return access(path, F_OK) == 0; }

void numbered(char* out, size_t size, const char* path, int k) { snprintf(out, size, "%s.%d", path, k); }

// Moves the files up one number, highest first, so that no rename lands on a file still to be
// moved. With a count of 3, path.3 is deleted, path.2 becomes path.3, path.1 becomes path.2, and
// the live file becomes path.1. The caller holds the lock, flushes beforehand and writes the
// header afterwards.
void rotate(file_writer_t* w) {
    const int n = w->file_count;
    char from[PATH_MAX + 8], to[PATH_MAX + 8];
    for (int i = n; i >= 2; i--) {
        numbered(from, sizeof from, w->path, i - 1);
        // A gap in the numbering is left as it is; the files below it still move up.
        if (!exists(from)) continue;
        numbered(to, sizeof to, w->path, i);
        // Only the top number can still be taken here, since each lower target was just moved away
        // or did not exist.
        if (i == n && exists(to)) unlink_err_check(to);
        rename_err_check(from, to);
    }
    if (w->file) fclose(w->file);
    w->file = nullptr;
    numbered(to, sizeof to, w->path, 1);
    // With a count of 1 the loop above does not run, so the old path.1 is removed here.
    if (n == 1 && exists(to)) unlink_err_check(to);
    // A count of 0 keeps no old files, so the live file is deleted instead of renamed.
    if (n >= 1) rename_err_check(w->path, to);
    else unlink_err_check(w->path);
    w->file = fopen(w->path, "abe");
    w->position = 0;
}

// Handles a pending reopen first, then rotation, then the write, all under one lock so that blocks
// from different threads do not mix. The full length is returned even when no file is open, so the
// sender does not learn of lost data.
int FileWriterClient_send(xport_connection_t* conn, const uint8_t* data, int length) {
    file_writer_t* w = as_writer(conn);
    pthread_mutex_lock(&w->lock);
    if (w->reopen) {
        if (w->file) fclose(w->file);
        // Opening by path creates a new file if the old one was moved or deleted. Only an empty
        // file gets a header, so appending to an existing one does not repeat it.
        w->file = fopen(w->path, "abe");
        w->reopen = 0;
        w->position = w->file ? end_position(w->file, "FileWriterClient_send") : 0;
        if (w->file && w->position == 0) write_header(w);
    }
    // Tested before the write so that a block is not split over two files: at a limit of 1000 and
    // position 950, 50 bytes still fit and 60 rotate. A block larger than the limit is written
    // whole into the fresh file.
    if (w->position + length > static_cast<int64_t>(w->max_file_size)) {
        // Buffered data belongs to the old file and must be written before rotate closes it.
        lal_log_flush_file(w->log, w->file);
        rotate(w);
        write_header(w);
    }
    if (w->file) w->position += lal_log_write_to_file(w->log, w->file, data, length);
    pthread_mutex_unlock(&w->lock);
    return length;
}

int FileWriterClient_recv(xport_connection_t* conn, uint8_t*, int) {
    // A log client never receives: wait until the connection is closed.
    while (select_abortable_wait(as_writer(conn)->sel, 0) >= 0) {
    }
    return 0;
}

// Ends only the receive wait; the file stays open and sends keep working until destroy.
void FileWriterClient_close(xport_connection_t* conn) { select_abortable_abort(as_writer(conn)->sel); }

void FileWriterClient_flush(xport_connection_t* conn) {
    file_writer_t* w = as_writer(conn);
    pthread_mutex_lock(&w->lock);
    if (w->file) lal_log_flush_file(w->log, w->file);
    pthread_mutex_unlock(&w->lock);
}

// Taking the lock waits for a send in progress, but no new call may start, since the lock and the
// writer are freed below. The flush needs both the file and the log state, so it comes before
// either is closed.
void FileWriterClient_destroy(xport_connection_t* conn) {
    file_writer_t* w = as_writer(conn);
    select_abortable_abort(w->sel);
    pthread_mutex_lock(&w->lock);
    if (w->file) {
        lal_log_flush_file(w->log, w->file);  // the last partial block is not lost
        fclose(w->file);
    }
    w->file = nullptr;
    pthread_mutex_unlock(&w->lock);
    close_lal_log_util(w->log);
    pthread_mutex_destroy(&w->lock);
    select_abortable_destroy(w->sel);
    ExFree(w->path);
    ExFree(w);
}

}  // namespace

extern "C" {

xport_connection_t* XPORT_CreateFileWriterClient(const char* path, int, uint64_t max_file_size,
                                                 uint64_t max_total_size, uint16_t file_count, const uint8_t* log_key,
                                                 unsigned log_key_arg) {
    if (!path) return nullptr;
    // Checked before the file is opened, so a request without a usable key leaves no empty file
    // behind.
    if (!log_key || log_key_arg != 32) {
        lal_log_key_missing("XPORT_FileWriterClientCreate");
        return nullptr;
    }
    char host_path[PATH_MAX];
    if (platform_path_resolve(path, host_path, sizeof host_path) < 0) return nullptr;
    FILE* f = fopen(host_path, "abe");
    if (!f) {
        // Logged rather than asserted: a log folder that cannot be written must not end the
        // location service that loads this library.
        log_uni_text_stated_source_util(LAL_LOG_ERR, "Unable to open file:%s errno:%d", path, errno);
        return nullptr;
    }
    select_abortable_t* sel = select_abortable_create();
    if (!sel) {
        fclose(f);
        return nullptr;
    }
    auto* w = static_cast<file_writer_t*>(ExCalloc(sizeof(file_writer_t)));
    w->common.kind = XPORT_KIND_LOG_CLIENT;
    w->common.ops.send = FileWriterClient_send;
    w->common.ops.receive = FileWriterClient_recv;
    w->common.ops.close = FileWriterClient_close;
    w->common.ops.destroy = FileWriterClient_destroy;
    w->common.ops.flush = FileWriterClient_flush;
    adjust_limits(w, max_file_size, max_total_size, file_count, true);
    w->path = ExStrDup(host_path);
    w->file = f;
    pthread_mutex_init(&w->lock, nullptr);
    if (lal_router_calls()->request_icd_hash) lal_router_calls()->request_icd_hash();
    // The file is opened for appending, so what an earlier run wrote counts towards the limit.
    // Unlike a reopen, creation writes a header even when the file already has content.
    w->position = end_position(f, nullptr);
    w->log = init_lal_log_util(log_key, log_key_arg);
    w->sel = sel;
    pthread_mutex_lock(&w->lock);
    write_header(w);
    pthread_mutex_unlock(&w->lock);
    return &w->common;
}

// The comparison of the send function leaves other kinds of log client untouched. New limits take
// effect at the next send, and a lowered count does not delete files: going from 5 to 3 leaves
// path.4 and path.5 in place.
void XPORT_UpdateFileWriterClient(xport_connection_t* conn, int, uint64_t max_file_size, uint64_t max_total_size,
                                  uint16_t file_count) {
    if (!conn || conn->kind != XPORT_KIND_LOG_CLIENT || conn->ops.send != FileWriterClient_send) return;
    file_writer_t* w = as_writer(conn);
    pthread_mutex_lock(&w->lock);
    adjust_limits(w, max_file_size, max_total_size, file_count, false);
    pthread_mutex_unlock(&w->lock);
}

// Only marks the writer, so the old file stays open until the next send. The result is 1 even for
// a connection that is not a file writer.
int XPORT_ReopenFileWriterClient(xport_connection_t* conn) {
    if (!conn || conn->ops.send != FileWriterClient_send) return 1;
    file_writer_t* w = as_writer(conn);
    pthread_mutex_lock(&w->lock);
    w->reopen = 1;
    pthread_mutex_unlock(&w->lock);
    return 1;
}

file_writer_limits_t xport_file_writer_limits(xport_connection_t* conn) {
    file_writer_limits_t out = {0, 0, 0};
    if (!conn || conn->ops.send != FileWriterClient_send) return out;
    file_writer_t* w = as_writer(conn);
    pthread_mutex_lock(&w->lock);
    // Copied under the lock so that the three values belong together; the file size is the
    // adjusted one, not the one requested.
    out = {w->max_file_size, w->max_total_size, w->file_count};
    pthread_mutex_unlock(&w->lock);
    return out;
}

void xport_file_writer_set_header_maker(xport_file_header_maker_t maker) {
    // The release store pairs with the acquire load in write_header. A file already open gets no
    // header from this; the next rotation, or a reopen that finds an empty file, writes one.
    g_header_maker.store(maker, std::memory_order_release);
}

}  // extern "C"
