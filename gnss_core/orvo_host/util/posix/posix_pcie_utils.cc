// SIT messages travel one per packet on the IPC node. The read thread queues every response
// in arrival order and posts fault and crash status to the device-error thread, which calls
// lal_device_error away from the read thread; requesters are serialised by the request lock
// and each checks the id of the response it receives (a late response stays queued and is
// taken, and refused, by the next request).
#include "util/posix/posix_pcie_utils.h"

#include <errno.h>
#include <fcntl.h>
#include <platform/gnss_devnode.h>
#include <string.h>
#include <time.h>

#include <mutex>

#include "util/betp_crc.h"
#include "util/ex_alloc.h"
#include "util/host/lal_host_services.h"
#include "util/log/lal_assert.h"
#include "util/log/lal_log.h"
#include "util/time_util.h"

namespace {

// Turns typed calls into byte messages for the modem and matches them with its answers through one
// write-then-wait primitive, pcie_send_message. pcie_init opens the node, starts both threads and
// polls the boot count until the CP answers; pcie_deinit stops them but leaves the context
// allocated for the next pcie_init to free. Bulk data does not travel in messages: a firmware load
// is an ioctl followed by a message, a memory read is a message followed by an ioctl. Status and
// fault size pass between the threads under device_error_lock, while the saved RTC sample is
// global with its own mutex.
constexpr const char* kSourceFile = "gnss_core/orvo_host/util/posix/posix_pcie_utils";
constexpr int kUnavailableAssertLine = 417;
constexpr int kSelectErrorAssertLine = 551;
constexpr int kFaultNotificationSize = 23;
constexpr int32_t kNoFault = -1;
constexpr int kInitPollMs = 50;
constexpr int kInitReportAfterMs = 60000;
constexpr uint16_t kBcmdCrc = 3;
constexpr uint16_t kBcmdRtc = 35;

pcie_ctx_t* g_ctx = nullptr;  // the latest context; released by the next pcie_init

// Guards the three values below as one sample, so a reader cannot combine the RTC value of one
// exchange with the times of another.
std::mutex g_rtc_mutex;
uint32_t g_rtc_value = 0;
uint64_t g_rtc_mid_ns = 0;
uint64_t g_rtc_half_round_trip_ns = 0;

// Stores the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// The top byte is made unsigned before its shift, because a promoted int shifted by 24 could run
// into the sign bit.
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Whole microseconds; the remainder is cut off, so 2 s and 1500 ns give 2000001.
uint64_t boot_time_us() {
    timespec ts;
    getSystemTimeSpec(&ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// The full length of the response of message `id`, or 0 for an id without one.
int response_length(uint8_t id) {
    switch (id) {
        case GNSS_POWER_ON: case GNSS_RESET: case GNSS_RELEASE_RESET: case GNSS_LOAD_FIRMWARE:
        case GNSS_COPY_CP2AP_SHARED_MEM:
            return 3;
        // These responses carry a 32-bit value at bytes 3 to 6, hence 3 + 4 = 7; the 3-byte ones
        // end with the result byte at index 2.
        case GNSS_READ_RESET_COUNT: case GNSS_REQ_FAULT_INFO: case GNSS_REQ_BCMD:
            return 7;
        // GNSS_NOTIFY_FAULT also lands here, since it is no response; pcie_handle_message gives it
        // its own size before asking this function.
        default:
            return 0;
    }
}

// The caller must hold device_error_lock. There is one slot and no queue, so a new status replaces
// one that the device-error thread has not yet picked up.
void post_status(pcie_ctx_t* ctx, uint8_t status) {
    ctx->status = status;
    pthread_cond_signal(&ctx->device_error_cond);
}

// Writes `request`; 0, or -1 after logging what failed under `who`.
int write_request(pcie_ctx_t* ctx, const uint8_t* request, int length, const char* who) {
    const ssize_t n = gnss_dev_write(ctx->fd, request, static_cast<size_t>(length));
    if (n < 0) {
        // Logging may change errno, so it is kept and put back for callers such as pcie_init that
        // examine it after a failure.
        const int e = errno;
        log_uni_text_stated_source_util(LAL_LOG_ERR, "%s Error sending %d bytes: errno:%d (%s)", who, length, e, strerror(e));
        errno = e;
        return -1;
    }
    // A short write counts as a failure and the rest is not sent, because a second write would
    // start another packet.
    if (n != length) {
        const int e = errno;
        log_uni_text_stated_source_util(LAL_LOG_ERR, "%s Error sending %d bytes: only %d bytes sent. errno:%d (%s)", who,
                                        length, static_cast<int>(n), e, strerror(e));
        return -1;
    }
    return 0;
}

// The next queued response within 2 s of now; 0 with the bytes copied out, else -1.
int wait_for_response(pcie_ctx_t* ctx, uint8_t* response_out) {
    timespec deadline;
    // The deadline is an absolute time set once, so wake-ups that bring no response do not extend
    // the total wait.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += PCIE_RESPONSE_TIMEOUT_MS / 1000;
    for (;;) {
        void* data = nullptr;
        // Popping comes before waiting, so a response that is already queued is taken without
        // delay, and a wake-up is trusted only once an item really comes out.
        if (threaded_list_pop(&ctx->responses, &data, nullptr) && data) {
            auto* item = static_cast<pcie_response_t*>(data);
            memcpy(response_out, item->data, item->length);
            // Callers read fixed offsets, so the unused tail is zeroed rather than left as stack
            // contents. This is why response_out must hold PCIE_MAX_MESSAGE bytes even for a
            // 3-byte answer.
            memset(response_out + item->length, 0, PCIE_MAX_MESSAGE - item->length);
            // The item was allocated by pcie_handle_message, and popping it made this function its
            // owner.
            ExFree(item);
            return 0;
        }
        if (!threaded_list_timedwaitfordata(&ctx->responses, &deadline)) break;
    }
    log_uni_text_stated_source_util(LAL_LOG_ERR, "pcie_wait_for_response error/timeout");
    return -1;
}

// The result byte of a 3-byte response to a request of just its id.
int simple_request(pcie_ctx_t* ctx, uint8_t id) {
    // Byte 0 is the id and byte 1 the total length of the message, here 2.
    const uint8_t request[2] = {id, 2};
    uint8_t response[PCIE_MAX_MESSAGE];
    if (pcie_send_message(ctx, request, 2, response) != 0 || response[0] != id) return -1;
    // A result byte lies between 0 and 255, so it cannot be mistaken for the -1 of a failed
    // exchange.
    return response[2];
}

// Fills the layout shared by the load and copy requests: id, length, then three little-endian
// words at offsets 2, 6 and 10. The last word ends at 10 + 4 = 14, so `m` needs 14 bytes.
void build_14(uint8_t* m, uint8_t id, uint32_t a, uint32_t b, uint32_t c) {
    m[0] = id;
    m[1] = 14;
    put32(m + 2, a);
    put32(m + 6, b);
    put32(m + 10, c);
}

// Sole reader of the node. It runs until the select is aborted, which is how pcie_deinit stops it
// before joining.
void* pcie_read_thread(void* arg) {
    auto* ctx = static_cast<pcie_ctx_t*>(arg);
    logthreadid("pcie_read_thread");
    bool hung_up = false;
    for (;;) {
        // A timeout of 0 makes the select wait without limit, so the thread sleeps until the node,
        // an event or an abort wakes it.
        const int rc = select_abortable_wait(ctx->sel, 0);
        if (rc == SELECT_ABORTABLE_TIMEOUT) {
            log_uni_text_stated_source_util(LAL_LOG_ERR, "pcie_read_thread select_abortable TIMEOUT");
            break;
        }
        if (rc == SELECT_ABORTABLE_ABORTED) {
            log_uni_text_stated_source_util(LAL_LOG_ERR, "pcie_read_thread select_abortable ABORT");
            break;
        }
        if (rc == SELECT_ABORTABLE_ERROR) {
            lal_util_assert("pcie_read_thread select_abortable ERROR", kSourceFile, kSelectErrorAssertLine);
            continue;
        }
        if (rc == SELECT_ABORTABLE_EVENT) {
            // The event byte must be drained, or the next wait would return at once for the same
            // event.
            select_abortable_event_clear(ctx->sel);
            continue;
        }
        // A hung-up node stays hung up: signal the crash once, and wait before polling again
        // instead of spinning on a node that has nothing more to read.
        if (rc == SELECT_ABORTABLE_HANGUP && !hung_up) pcie_signal_cp_crash(ctx);
        uint8_t buffer[PCIE_MAX_MESSAGE];
        // The read is tried after a hang-up too, so that messages still buffered in the node are
        // not lost.
        const ssize_t n = gnss_dev_read(ctx->fd, buffer, sizeof buffer);
        if (n <= 0) {
            if (rc == SELECT_ABORTABLE_HANGUP) {
                hung_up = true;
                ThreadSleep(kInitPollMs);
            }
            continue;
        }
        // Data proves the node alive again, so a later hang-up is signalled anew.
        hung_up = false;
        // One read may hold several messages. A 7-byte boot count followed by a 3-byte reset
        // response moves the offset from 0 to 7 to 10, where the loop ends.
        int offset = 0;
        while (offset < n) {
            const int used = pcie_handle_message(ctx, buffer + offset, static_cast<int>(n) - offset);
            if (used <= 0) break;  // incomplete: dropped, the next read starts afresh
            offset += used;
        }
    }
    return nullptr;
}

// Waits for a posted status, takes it out of its slot and calls the host's handler with the lock
// released. The release matters because the handler may call pcie_deinit, which takes the same
// lock.
void* pcie_device_error(void* arg) {
    auto* ctx = static_cast<pcie_ctx_t*>(arg);
    logthreadid("pcie_device_error");
    pthread_mutex_lock(&ctx->device_error_lock);
    // Lets pcie_deinit recognise a call made from this thread, which must not join itself.
    ctx->device_error_tid = pthread_self();
    ctx->device_error_tid_set = 1;
    for (;;) {
        // The condition is tested before sleeping, so a status posted while the handler was
        // running is found although its signal woke nobody.
        while (ctx->status == PCIE_STATUS_NONE && ctx->running)
            pthread_cond_wait(&ctx->device_error_cond, &ctx->device_error_lock);
        // Stopping takes precedence: a status still pending when running is cleared is dropped.
        if (!ctx->running) {
            pthread_mutex_unlock(&ctx->device_error_lock);
            log_uni_text_stated_source_util(LAL_LOG_ERR, "%s: deinitialized", "pcie_device_error");
            return nullptr;
        }
        // Status and size are copied together under the lock, so the text below describes one
        // notification even if another arrives meanwhile.
        const uint8_t status = ctx->status;
        const int32_t fault_size = ctx->fault_size;
        ctx->status = PCIE_STATUS_NONE;
        pthread_mutex_unlock(&ctx->device_error_lock);
        char text[64];
        if (status == PCIE_STATUS_FAULT) {
            // A notification whose size was rejected is reported here with -1 bytes.
            snprintf(text, sizeof text, "SIT reported fault (%d bytes)", fault_size);
            lal_host_services()->device_error(text);
        } else if (status == PCIE_STATUS_CP_CRASH) {
            lal_host_services()->device_error("Reported CP crash recovery");
        } else {
            log_uni_text_stated_source_util(LAL_LOG_ERR, "%s: Unhandled device error status %u", "pcie_device_error", status);
        }
        pthread_mutex_lock(&ctx->device_error_lock);
    }
}

// Frees the memory alone; threads, node, select and list must already have been released by
// pcie_deinit. Null, as on the first pcie_init, does nothing.
void release_context(pcie_ctx_t* ctx) {
    if (!ctx) return;
    ExFree(ctx);
}

}  // namespace

extern "C" {

// Indexed by message id, so the order must follow PcieMsgId; an id is checked against
// GNSS_MSG_COUNT before it is used here.
const char* const PcieMsgName[GNSS_MSG_COUNT] = {
    "GNSS_INVALID_MSG",     "GNSS_READ_RESET_COUNT",      "GNSS_POWER_ON", "GNSS_RESET",
    "GNSS_RELEASE_RESET",   "GNSS_LOAD_FIRMWARE",         "GNSS_NOTIFY_FAULT",
    "GNSS_REQ_FAULT_INFO",  "GNSS_COPY_CP2AP_SHARED_MEM", "GNSS_REQ_BCMD",
};

// Runs on the read thread. It routes a fault notification to the device-error slot and any other
// known message to the response list, and its return value tells the caller where the next message
// starts.
int pcie_handle_message(pcie_ctx_t* ctx, const uint8_t* bytes, int length) {
    if (!ctx || !bytes || length <= 0) return 0;
    const uint8_t id = bytes[0];
    if (id == GNSS_INVALID_MSG || id >= GNSS_MSG_COUNT) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "Unknown SIT message ID: %d", id);
        // Each byte prints as two digits and a space, so 256 bytes need 768 characters plus the
        // terminator.
        char dump[3 * PCIE_MAX_MESSAGE + 1];
        size_t used = 0;
        for (int i = 0; i < length && i < PCIE_MAX_MESSAGE; i++) used += static_cast<size_t>(snprintf(dump + used, sizeof dump - used, "%02x ", bytes[i]));
        dump[used] = 0;
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s", dump);
        // An unknown id has no known length, so no later message could be located; the whole
        // remainder is consumed.
        return length;
    }
    // Every valid id yields a non-zero length here, which is what keeps the read thread's loop
    // moving forward.
    const int needed = id == GNSS_NOTIFY_FAULT ? kFaultNotificationSize : response_length(id);
    if (length < needed) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "Received %d of %d bytes for %s; keep waiting", length, needed,
                                        PcieMsgName[id]);
        return 0;
    }
    if (id == GNSS_NOTIFY_FAULT) {
        // Read as signed, so values from 0x80000000 upwards turn negative and fail the range check
        // below. Sizes from 0 to 0x400000 inclusive are accepted.
        const int32_t size = static_cast<int32_t>(get32(bytes + 3));
        char dump[3 * kFaultNotificationSize + 1];
        size_t used = 0;
        for (int i = 0; i < kFaultNotificationSize; i++) used += static_cast<size_t>(snprintf(dump + used, sizeof dump - used, "%02x ", bytes[i]));
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s", dump);
        pthread_mutex_lock(&ctx->device_error_lock);
        // A size the window cannot carry would later drive a copy: keep no fault pending.
        if (size < 0 || static_cast<uint32_t>(size) > PCIE_MAX_TRANSFER) {
            log_uni_text_stated_source_util(LAL_LOG_ERR, "%s: invalid fault size %d", "pcie_handle_message", size);
            ctx->fault_size = kNoFault;
        } else {
            ctx->fault_size = size;
        }
        // The fault is posted even when its size was refused: the host still learns of it, but
        // pcie_read_fault_data will find nothing pending.
        post_status(ctx, PCIE_STATUS_FAULT);
        pthread_mutex_unlock(&ctx->device_error_lock);
        return kFaultNotificationSize;
    }
    // Only `needed` bytes are copied, since what follows belongs to the next message. The list
    // then owns the item until wait_for_response or pcie_deinit frees it.
    auto* item = static_cast<pcie_response_t*>(ExCalloc(sizeof(pcie_response_t)));
    item->length = static_cast<uint32_t>(needed);
    memcpy(item->data, bytes, static_cast<size_t>(needed));
    threaded_list_push(&ctx->responses, item, 0);
    return needed;
}

// Blocks until the modem answers a boot-count request. Null is returned only when the node cannot
// be opened; a silent modem keeps the caller in the polling loop.
pcie_ctx_t* pcie_init(const char* path) {
    release_context(g_ctx);  // already deinitialised by its transport
    g_ctx = nullptr;
    auto* ctx = static_cast<pcie_ctx_t*>(ExCalloc(sizeof(pcie_ctx_t)));
    ctx->fd = gnss_dev_open(path, O_RDWR);
    if (ctx->fd < 0) {
        const int e = errno;
        log_uni_text_stated_source_util(LAL_LOG_ERR, "Error opening PCIE device (%s): %s", path ? path : "", strerror(e));
        log_uni_text_stated_source_util(LAL_LOG_ERR, "ERR: %s [errno: %d:%s]", "pcie_init", e, strerror(e));
        ExFree(ctx);
        return nullptr;
    }
    // Locks, list and select must all exist before the threads start, because both threads use
    // them at once.
    pthread_mutex_init(&ctx->request_lock, nullptr);
    threaded_list_init(&ctx->responses);
    ctx->sel = select_abortable_create();
    select_abortable_add_handle(ctx->sel, ctx->fd, SELECT_ABORTABLE_READ | SELECT_ABORTABLE_HUP);
    pthread_mutex_init(&ctx->device_error_lock, nullptr);
    pthread_cond_init(&ctx->device_error_cond, nullptr);
    // Must be set before the device-error thread is created, or that thread would see a stopped
    // context and exit.
    ctx->running = 1;
    ctx->status = PCIE_STATUS_NONE;
    ctx->fault_size = kNoFault;
    pthread_create(&ctx->read_thread, nullptr, pcie_read_thread, ctx);
    pthread_create(&ctx->device_error_thread, nullptr, pcie_device_error, ctx);
    g_ctx = ctx;

    for (int attempt = 0;; attempt++) {
        const int count = pcie_boot_count(ctx);
        if (count >= 0) {
            log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s modem available (%d)", "pcie_init", count);
            return ctx;
        }
        // Taken before any logging, which could overwrite it.
        const int e = errno;
        // Logs attempts 0, 10, 20 and so on. EPERM is treated as the ordinary state of a modem
        // that is not up yet and gets only a warning.
        if (attempt % 10 == 0) {
            if (e == EPERM)
                log_uni_text_stated_source_util(LAL_LOG_WARNING, "%s modem unavailable (%d)", "pcie_init", attempt);
            else
                log_uni_text_stated_source_util(LAL_LOG_ERR, "%s unknown modem error: %d (%s)", "pcie_init", e, strerror(e));
        }
        // First true at attempt 1201, as 1201 * 50 = 60050 ms. Only the sleeps are counted, so
        // time spent waiting for responses comes on top.
        if (static_cast<int64_t>(attempt) * kInitPollMs > kInitReportAfterMs)
            lal_util_assert("modem unavailable", kSourceFile, kUnavailableAssertLine);
        ThreadSleep(kInitPollMs);
    }
}

// Stops the threads first and then releases what they used. A second call does nothing because
// running is already 0. It must not be called from the read thread, which it joins, and callers
// must have finished their requests, as request_lock is not taken.
void pcie_deinit(pcie_ctx_t* ctx) {
    if (!ctx || !ctx->running) return;
    pthread_mutex_lock(&ctx->device_error_lock);
    ctx->running = 0;
    pthread_cond_signal(&ctx->device_error_cond);
    // The stored thread id means something only once its flag is set, so the flag is tested first.
    const bool on_error_thread = ctx->device_error_tid_set && pthread_equal(ctx->device_error_tid, pthread_self());
    pthread_mutex_unlock(&ctx->device_error_lock);
    // The read thread may be inside the select: abort it and join before anything goes.
    select_abortable_abort(ctx->sel);
    pthread_join(ctx->read_thread, nullptr);
    // The node is closed only after the join, when the read thread can no longer be inside a read
    // of this descriptor.
    gnss_dev_close(ctx->fd);
    ctx->fd = -1;
    select_abortable_destroy(ctx->sel);
    ctx->sel = nullptr;
    // A thread cannot join itself. When the handler calls in, the device-error thread is detached
    // and ends by itself once it is back in its loop and sees running at 0.
    if (on_error_thread)
        pthread_detach(ctx->device_error_thread);  // a device error's handler stopping the link
    else
        pthread_join(ctx->device_error_thread, nullptr);
    // Only a join proves that nobody uses the condition any more; a detached thread still has to
    // return through its loop.
    if (!on_error_thread) pthread_cond_destroy(&ctx->device_error_cond);
    threaded_list_abortwait(&ctx->responses);
    // Responses that no requester took are still owned by the list and would leak if it were
    // destroyed with them inside.
    void* data = nullptr;
    while (threaded_list_pop(&ctx->responses, &data, nullptr)) ExFree(data);
    threaded_list_destroy(&ctx->responses);
}

// Returns 0 once any response has arrived; matching its id is left to the caller. The lock is not
// recursive, so a thread holding it through pcie_set_mutex_locked must not call this or anything
// built on it.
int pcie_send_message(pcie_ctx_t* ctx, const uint8_t* request, int length, uint8_t* response_out) {
    if (!ctx || !request || !response_out || length <= 0) return -1;
    pthread_mutex_lock(&ctx->request_lock);
    int rc = write_request(ctx, request, length, "pcie_send_message");
    // Waiting after a failed write would cost the full timeout for an answer nobody was asked for.
    if (rc == 0) rc = wait_for_response(ctx, response_out);
    pthread_mutex_unlock(&ctx->request_lock);
    return rc;
}

int pcie_boot_count(pcie_ctx_t* ctx) {
    const uint8_t request[2] = {GNSS_READ_RESET_COUNT, 2};
    uint8_t response[PCIE_MAX_MESSAGE];
    if (pcie_send_message(ctx, request, 2, response) != 0) return -1;
    if (response[0] != GNSS_READ_RESET_COUNT) {
        // Gives pcie_init a definite error to log when the response belongs to another request.
        errno = EPROTO;
        return -1;
    }
    return static_cast<int>(get32(response + 3));
}

int pcie_power_on(pcie_ctx_t* ctx) { return simple_request(ctx, GNSS_POWER_ON); }
int pcie_assert_reset(pcie_ctx_t* ctx) { return simple_request(ctx, GNSS_RESET); }
int pcie_release_reset(pcie_ctx_t* ctx) { return simple_request(ctx, GNSS_RELEASE_RESET); }

// Powers the CP on only when its boot count reads 0; a failed query gives -1 and skips that step.
// Reset is then asserted and released, in that order. The return value is 0 in every case, and the
// final count goes to the log only.
int pcie_reboot(pcie_ctx_t* ctx) {
    const bool power_on = pcie_boot_count(ctx) == 0;
    if (power_on) pcie_power_on(ctx);
    pcie_assert_reset(ctx);
    pcie_release_reset(ctx);
    const int count = pcie_boot_count(ctx);
    if (power_on)
        log_uni_text_stated_source_util(LAL_LOG_INFO, "Called power_on and reset, release reset:%d", count);
    else
        log_uni_text_stated_source_util(LAL_LOG_INFO, "Called reset, release reset:%d", count);
    return 0;
}

// The message order differs from the parameter order: load_address goes at offset 2, value at 6
// and size at 10. Swapping them compiles silently, since all three are uint32_t.
int pcie_load_firmware_to_cp(pcie_ctx_t* ctx, uint32_t value, uint32_t load_address, uint32_t size) {
    uint8_t request[14];
    build_14(request, GNSS_LOAD_FIRMWARE, load_address, value, size);
    uint8_t response[PCIE_MAX_MESSAGE];
    if (pcie_send_message(ctx, request, 14, response) != 0 || response[0] != GNSS_LOAD_FIRMWARE) return -1;
    return response[2];
}

// Hands the image to the driver first and only then tells the CP to load it, since the message
// refers to data that must already be in place. True requires a result byte of 0 from the CP.
bool pcie_load_firmware(pcie_ctx_t* ctx, const pcie_image_t* image) {
    if (!ctx) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "ctx is NULL!");
        return false;
    }
    if (!image) return false;
    // The limit is inclusive: 0x400000 bytes pass and one more is refused.
    if (image->size > PCIE_MAX_TRANSFER) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "%s ERROR: size (%X) > max (%X)", "pcie_load_firmware", image->size,
                                        PCIE_MAX_TRANSFER);
        return false;
    }
    pcie_image_ioctl_t record = {image->size, 0, image->bytes};
    const int rc = gnss_dev_ioctl(ctx->fd, GNSS_IOCTL_LOAD_GNSS_IMAGE, &record);
    if (rc < 0) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "GNSS_IOCTL_LOAD_GNSS_IMAGE SLIM %d %d returns %d", image->size, 0, rc);
        return false;
    }
    return pcie_load_firmware_to_cp(ctx, 0, image->load_address, image->size) == 0;
}

// Returns the CP's result byte, of which pcie_read_firmware accepts only 0, or -1 when the
// exchange failed. As in the load request, the CP address comes first in the message although it
// is the later parameter.
int pcie_copy_cp_to_ap(pcie_ctx_t* ctx, uint32_t shared_offset, uint32_t cp_address, uint32_t size) {
    uint8_t request[14];
    build_14(request, GNSS_COPY_CP2AP_SHARED_MEM, cp_address, shared_offset, size);
    uint8_t response[PCIE_MAX_MESSAGE];
    if (pcie_send_message(ctx, request, 14, response) != 0 || response[0] != GNSS_COPY_CP2AP_SHARED_MEM) return -1;
    return response[2];
}

// Writes the request and returns without taking request_lock. The caller should hold that lock
// from here until pcie_wait_for_cp_to_ap_response returns, or another requester could take the
// answer.
int pcie_copy_cp_to_ap_nonblocking(pcie_ctx_t* ctx, uint32_t shared_offset, uint32_t cp_address, uint32_t size) {
    if (!ctx) return -1;
    uint8_t request[14];
    build_14(request, GNSS_COPY_CP2AP_SHARED_MEM, cp_address, shared_offset, size);
    return write_request(ctx, request, 14, "pcie_copy_cp_to_ap_nonblocking");
}

int pcie_wait_for_cp_to_ap_response(pcie_ctx_t* ctx) {
    if (!ctx) return -1;
    uint8_t response[PCIE_MAX_MESSAGE];
    if (wait_for_response(ctx, response) != 0) return -1;
    return response[2];
}

// Lets a caller keep a split request and its response together. The thread that locked must be the
// one that unlocks.
void pcie_set_mutex_locked(pcie_ctx_t* ctx, bool lock) {
    if (!ctx) return;
    if (lock)
        pthread_mutex_lock(&ctx->request_lock);
    else
        pthread_mutex_unlock(&ctx->request_lock);
}

int pcie_read_gnss_image(pcie_ctx_t* ctx, uint8_t* output, uint32_t shared_offset, uint32_t size) {
    if (!ctx) return -1;
    // The record type is shared with the load, so its pointer is const; here it names the
    // destination, which must hold `size` bytes.
    pcie_image_ioctl_t record = {size, shared_offset, output};
    return gnss_dev_ioctl(ctx->fd, GNSS_IOCTL_READ_GNSS_IMAGE, &record);
}

// Works in two hops: the CP copies its memory into the shared window, then the driver copies the
// window into `output`. Returns the size on success and a negative value on failure.
int pcie_read_firmware(pcie_ctx_t* ctx, uint8_t* output, uint32_t cp_address, uint32_t size) {
    if (size > PCIE_MAX_TRANSFER) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "%s ERROR: size (%X) > max (%X)", "pcie_read_firmware", size,
                                        PCIE_MAX_TRANSFER);
        return -1;
    }
    if (pcie_copy_cp_to_ap(ctx, PCIE_SHARED_WINDOW, cp_address, size) != 0) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "%s ERROR: unable to copy CP to AP", "pcie_read_firmware");
        return -1;
    }
    const int rc = pcie_read_gnss_image(ctx, output, PCIE_SHARED_WINDOW, size);
    if (rc < 0) {
        const int e = errno;
        log_uni_text_stated_source_util(LAL_LOG_INFO, "%s ERROR: unable to copy AP to output buffer: %d (%s)",
                                        "pcie_read_firmware", rc, strerror(e));
        return rc;
    }
    return static_cast<int>(size);
}

// Reading does not clear the size; it stays until the next fault notification or crash signal
// replaces it.
int pcie_get_fault_size(pcie_ctx_t* ctx) {
    if (!ctx) return kNoFault;
    pthread_mutex_lock(&ctx->device_error_lock);
    const int32_t size = ctx->fault_size;
    pthread_mutex_unlock(&ctx->device_error_lock);
    return size;
}

int pcie_read_fault_data(pcie_ctx_t* ctx, uint8_t* output, int capacity) {
    const int size = pcie_get_fault_size(ctx);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "%s read %d bytes from 0x%08x", "pcie_read_fault_data", size,
                                    PCIE_SHARED_WINDOW);
    if (size < 0) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "%s No pending fault to read!", "pcie_read_fault_data");
        return -1;
    }
    // The size was reported by the CP, so it is held against the caller's buffer before anything
    // is copied.
    if (capacity < size) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "%s buffer too small! %d < %d", "pcie_read_fault_data", capacity, size);
        return -1;
    }
    // The same constant serves as the CP address here and as the window offset inside
    // pcie_read_firmware.
    return pcie_read_firmware(ctx, output, PCIE_SHARED_WINDOW, static_cast<uint32_t>(size));
}

// Returns 1 whatever happens, so success shows only in command->result, which is left untouched
// when no matching response arrives. Callers should preset it to a value they can recognise.
int pcie_send_blc(pcie_ctx_t* ctx, zelmar_blc_t* command) {
    if (!command) return 1;
    uint8_t request[14];
    request[0] = GNSS_REQ_BCMD;
    request[1] = 14;
    // Two 16-bit fields at 2 and 4 and two 32-bit fields at 6 and 10 fill the 14 bytes.
    put16(request + 2, command->flags);
    put16(request + 4, command->command);
    put32(request + 6, command->value1);
    put32(request + 10, command->value2);
    uint8_t response[PCIE_MAX_MESSAGE];
    const uint64_t before = boot_time_us();
    const int rc = pcie_send_message(ctx, request, 14, response);
    const uint64_t after = boot_time_us();
    if (rc == 0 && response[0] == GNSS_REQ_BCMD) {
        command->result = get32(response + 3);
        if (command->command == kBcmdRtc) {
            std::lock_guard<std::mutex> lock(g_rtc_mutex);
            g_rtc_value = command->result;
            // The RTC reading is assigned to the middle of the exchange. With before = 1000 and
            // after = 1401 us this gives 1200500 ns, and the half round trip is 200500 ns;
            // multiplying before halving keeps the half microsecond.
            g_rtc_mid_ns = (before + after) * 1000u / 2u;
            g_rtc_half_round_trip_ns = (after - before) * 1000u / 2u;
        }
    }
    return 1;
}

// Compares a CRC computed here with the one the CP returns for the same address and length.
bool pcie_check_crc(pcie_ctx_t* ctx, uint32_t cp_address, const uint8_t* data, uint32_t length) {
    const uint32_t host_crc = crc32_finalize(crc32_update(BETP_CRC32_INIT, data, length));
    // The result starts as the complement of the host CRC, so that no answer never matches.
    zelmar_blc_t command = {0, kBcmdCrc, cp_address, length, ~host_crc};
    pcie_send_blc(ctx, &command);
    // With a host CRC of 0x12345678 and no answer, result is still 0xEDCBA987, so a failed
    // exchange is reported as a mismatch.
    if (command.result == host_crc) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "pcie_check_crc %d bytes SUCCESS %x %x", length, host_crc,
                                        command.result);
        return true;
    }
    log_uni_text_stated_source_util(LAL_LOG_ERR, "pcie_check_crc FAILURE: host CRC: %08x firmware CRC: %08x", host_crc,
                                    command.result);
    return false;
}

void pcie_signal_cp_crash(pcie_ctx_t* ctx) {
    if (!ctx) return;
    log_uni_text_stated_source_util(LAL_LOG_ERR, "%s signaling CP crash recovery", "pcie_signal_cp_crash");
    pthread_mutex_lock(&ctx->device_error_lock);
    // Drops any earlier fault, so that its size is not used to read memory after the crash.
    ctx->fault_size = kNoFault;
    post_status(ctx, PCIE_STATUS_CP_CRASH);
    pthread_mutex_unlock(&ctx->device_error_lock);
}

// Copies all three values under one lock; null outputs are skipped. They are zero until an RTC
// boot command has been answered, and again after a clear.
void pcie_get_saved_rtc_time(uint32_t* rtc_out, uint64_t* mid_time_out, uint64_t* half_round_trip_out) {
    std::lock_guard<std::mutex> lock(g_rtc_mutex);
    if (rtc_out) *rtc_out = g_rtc_value;
    if (mid_time_out) *mid_time_out = g_rtc_mid_ns;
    if (half_round_trip_out) *half_round_trip_out = g_rtc_half_round_trip_ns;
}

void pcie_clear_saved_rtc_time(void) {
    std::lock_guard<std::mutex> lock(g_rtc_mutex);
    g_rtc_value = 0;
    g_rtc_mid_ns = 0;
    g_rtc_half_round_trip_ns = 0;
}

}  // extern "C"
