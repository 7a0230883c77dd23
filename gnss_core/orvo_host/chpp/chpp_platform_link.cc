// The link under CHPP's transport: one 1280-byte transmit buffer written by linkSendThread
// (CHPP's window is one packet, so a second send while one is pending is answered busy),
// and linkReceiveThread handing every chunk read to the transport. Both threads wait until
// CHPP's work thread has handled the link's first signal.
#include <errno.h>
#include <fcntl.h>
#include <platform/gnss_devnode.h>
#include <string.h>
#include <time.h>

#include <chpp/memory.h>
#include <chpp/transport.h>

#include "chpp/chpp_port.h"
#include "config/lal_config.h"
#include "util/host/lal_host_services.h"
#include "util/log/lal_log.h"
#include "util/posix/lal_cp_monitor.h"
#include "util/posix/posix_pcie_utils.h"
#include "util/posix/posix_sel_abortable.h"
#include "util/time_util.h"
#include "util/xport/xport.h"

extern "C" {
// Moves packets between CHPP's transport and a device descriptor with one thread for each
// direction. A send copies the packet into the link's buffer and signals the send thread, which
// writes it and reports completion; the receive thread waits for readable data and passes it up.
// Initialisation starts both threads, but they hold until chppPlatformLinkDoWork sets the ready
// flag. Deinitialisation raises the abort flag, wakes each thread by its own means and joins it
// before anything it uses is closed or destroyed.
std::atomic<uint8_t> chpp_link_ready{0};
std::atomic<uint8_t> chpp_link_abort{0};
// Filled anew by each read, so the transport must take what it needs before chppRxDataCb returns.
uint8_t chppRcvBuf[CHPP_PLATFORM_LINK_RX_MTU_BYTES];
int rcvSize = 0;
std::atomic<uint32_t> num_consecutive_send_errors{0};
// Start time of the current run of failures, stamped when the error counter leaves 0.
std::atomic<int64_t> first_send_error_tm{0};
}

namespace {

constexpr long kReadyPollNs = 100000;
constexpr uint32_t kHangupBackoffMs = 50;  // a hung-up node stays readable: do not spin on it
constexpr uint32_t kReadErrorBackoffMs = 10;

// Static for the process: the work thread may still signal readiness while a link is being
// taken down and set up again, so these are never destroyed or initialised anew.
pthread_mutex_t chpp_link_ready_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t chpp_link_ready_cond = PTHREAD_COND_INITIALIZER;

// Steps back from the member to the structure around it. The argument must be the linkParams
// inside a ChppTransportState; a free-standing one would give a wild pointer.
ChppTransportState* transport_of(ChppPlatformLinkParameters* params) {
    return reinterpret_cast<ChppTransportState*>(reinterpret_cast<uint8_t*>(params) -
                                                 offsetof(ChppTransportState, linkParams));
}

void ready_wait() {
    pthread_mutex_lock(&chpp_link_ready_mutex);
    // The loop rechecks both flags after each wake-up, because a condition wait may end without a
    // signal or by timeout. Abort ends it too, so a link taken down before it was ready does not
    // hang.
    while (!chpp_link_ready && !chpp_link_abort) {
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_nsec += kReadyPollNs;
        // Nanoseconds must stay below one second or the timed wait rejects the deadline. For
        // example, 999950000 + 100000 = 1000050000 becomes one more second and 50000 ns.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec++;
            deadline.tv_nsec -= 1000000000L;
        }
        pthread_cond_timedwait(&chpp_link_ready_cond, &chpp_link_ready_mutex, &deadline);
    }
    pthread_mutex_unlock(&chpp_link_ready_mutex);
}

// The path of the link's device: the CHPP port's SPI device, else the data port's name.
const char* link_device_path() {
    const lal_port_config_t& port = lal_get_host_config()->device_cfg.data_port;
    // A CHPP port without an SPI device falls through to the port's name as well.
    if (port.type == LAL_PORT_CHPP && port.port.chpp.spi_device) return port.port.chpp.spi_device;
    return port.name;
}

void report_malfunction() {
    log_uni_text_stated_source_util(LAL_LOG_ERR, "Xport send malfunction");
    xport_connection_t* conn = XPORT_GetXPortConnection(lal_host_services()->device_xport());
    // The crash signal needs a connection of one of these two kinds with a PCIe context; in other
    // cases the log entry is the whole effect.
    if (conn && (conn->kind == XPORT_KIND_CHPP || conn->kind == XPORT_KIND_ZELSLIM)) {
        pcie_ctx_t* ctx = xport_pcie_context(conn);
        if (ctx) pcie_signal_cp_crash(ctx);
    }
}

// One failed write: counted, and after too many in a row (or too long) a malfunction.
void count_send_error(int error) {
    log_uni_text_stated_source_util(LAL_LOG_ERR, "Xport send error: %d (%s) cnt: %d", error, strerror(error),
                                    static_cast<int>(num_consecutive_send_errors + 1));
    // The old value is compared: 0 means that this is the first failure of a run, so its time is
    // noted. A successful write sets the counter back to 0 and ends the run.
    if (num_consecutive_send_errors++ == 0) first_send_error_tm = getSystemTimeMS();
    if (num_consecutive_send_errors >= CHPP_LINK_MALFUNCTION_ERRORS ||
        getSystemTimeMS() - first_send_error_tm >= CHPP_LINK_MALFUNCTION_MS) {
        // Starting again from 0 gives the next failure a new start time, so one long run does not
        // report at every further error.
        num_consecutive_send_errors = 0;
        report_malfunction();
    }
}

void* linkSendThread(void* arg) {
    auto* link = static_cast<ChppPlatformLinkParameters*>(arg);
    logthreadid("linkSendThread");
    ready_wait();
    while (!chpp_link_abort) {
        uint32_t bits = chppNotifierWait(&link->notifier);
        // Exit is tested before transmit, so a packet still pending at shutdown is not written.
        if (bits & CHPP_LINK_NOTIFY_EXIT) break;
        if (!(bits & CHPP_LINK_NOTIFY_TX)) continue;
        // Held through the write and the completion callback, so the buffer cannot change
        // meanwhile; a concurrent chppPlatformLinkSend waits here rather than being refused.
        pthread_mutex_lock(&link->mutex);
        ssize_t n = -1;
        int error = EBADF;
        // A device opened for both directions takes precedence over the separate write descriptor.
        // Values below 1 count as unset, and with neither set the error stays EBADF.
        if (link->fd >= 1) {
            n = gnss_dev_write(link->fd, link->buf, link->bufLen);
        } else if (link->wfd >= 1) {
            n = gnss_dev_write(link->wfd, link->buf, link->bufLen);
        }
        // Saved at once, before another library call can overwrite errno.
        if (n < 0 && (link->fd >= 1 || link->wfd >= 1)) error = errno;
        // The write may have taken a while, so exit is looked for again. In that case completion
        // is not reported, and chppPlatformLinkDeinit empties the buffer.
        bits = chppNotifierGetSignal(&link->notifier);
        if (bits & CHPP_LINK_NOTIFY_EXIT) {
            pthread_mutex_unlock(&link->mutex);
            break;
        }
        ChppLinkErrorCode done = CHPP_LINK_ERROR_NONE_SENT;
        if (n < 0) {
            count_send_error(error);
            done = CHPP_LINK_ERROR_UNSPECIFIED;
        } else {
            num_consecutive_send_errors = 0;
        }
        // Called after failed writes too, with the error code, so the transport learns the outcome
        // and this thread does not retry.
        chppLinkSendDoneCb(link, done);
        // Zero marks the buffer as free; until then further sends are answered busy.
        link->bufLen = 0;
        pthread_mutex_unlock(&link->mutex);
    }
    return nullptr;
}

void* linkReceiveThread(void* arg) {
    auto* link = static_cast<ChppPlatformLinkParameters*>(arg);
    logthreadid("linkReceiveThread");
    ready_wait();
    while (!chpp_link_abort) {
        if (link->sel) {
            const int rc = select_abortable_wait(link->sel, 0);
            // An abort from chppPlatformLinkDeinit also arrives as a negative result, and this is
            // how a thread blocked in the wait gets out.
            if (rc < 0) {
                log_uni_text_stated_source_util(LAL_LOG_ERR, "%s: SELECT SPI error or abort: %d", "linkReceiveThread", rc);
                break;
            }
            if (rc == SELECT_ABORTABLE_EVENT) {
                // Without clearing, the same event would end the next wait at once.
                select_abortable_event_clear(link->sel);
                continue;
            }
            if (rc == SELECT_ABORTABLE_HANGUP) {
                log_uni_text_stated_source_util(LAL_LOG_ERR, "%s: SIGHUP from Zelmar driver", "linkReceiveThread");
                ThreadSleep(kHangupBackoffMs);
                continue;
            }
        }
        const int fd = link->fd >= 1 ? link->fd : link->rfd;
        rcvSize = fd >= 1 ? static_cast<int>(gnss_dev_read(fd, chppRcvBuf, sizeof chppRcvBuf)) : -1;
        if (rcvSize < 0) {
            const int e = fd >= 1 ? errno : EBADF;
            log_uni_text_stated_source_util(LAL_LOG_ERR, "Link read failed: %d (%s)", e, strerror(e));
            ThreadSleep(kReadErrorBackoffMs);
            continue;
        }
        // A read of 0 bytes is neither an error nor data, so the loop simply goes round.
        if (rcvSize > 0) chppRxDataCb(transport_of(link), chppRcvBuf, static_cast<size_t>(rcvSize));
    }
    return nullptr;
}

}  // namespace

extern "C" {

void chppPlatformLinkInit(ChppPlatformLinkParameters* link) {
    (void)lal_get_host_config();
    link->bufLen = 0;
    num_consecutive_send_errors = 0;
    pthread_mutex_init(&link->mutex, nullptr);
    chppNotifierInit(&link->notifier);
    link->sel = nullptr;
    // Both at -1 asks the link to open the device itself and use it in both directions. Otherwise
    // the descriptors given by the caller are used.
    if (link->wfd == -1 && link->rfd == -1) {
        const char* path = link_device_path();
        link->fd = gnss_dev_open(path, O_RDWR);
        if (link->fd < 0) {
            const int e = errno;
            log_uni_text_stated_source_util(LAL_LOG_ERR, "Error opening BETP device (%s): %s", path ? path : "", strerror(e));
        }
        link->sel = select_abortable_create();
        select_abortable_add_handle(link->sel, link->fd, SELECT_ABORTABLE_READ | SELECT_ABORTABLE_HUP);
    } else if (link->rfd >= 1) {
        // Reads through a select here too, so that deinitialisation can always release them.
        link->sel = select_abortable_create();
        select_abortable_add_handle(link->sel, link->rfd, SELECT_ABORTABLE_READ | SELECT_ABORTABLE_HUP);
    }
    // Must precede thread creation: a flag left from an earlier deinitialisation would make the
    // new threads leave immediately.
    chpp_link_abort = 0;
    pthread_create(&link->sendThread, nullptr, linkSendThread, link);
    pthread_create(&link->receiveThread, nullptr, linkReceiveThread, link);
    // CHPP's work thread turns this signal into a call of chppPlatformLinkDoWork, which releases
    // the two waiting threads.
    chppWorkThreadSignalFromLink(link, CHPP_LINK_SIGNAL_READY);
}

void chppPlatformLinkDeinit(ChppPlatformLinkParameters* link) {
    // The flags change under the mutex that ready_wait holds while testing them, so the broadcast
    // cannot slip in between its test and its wait.
    pthread_mutex_lock(&chpp_link_ready_mutex);
    chpp_link_ready = 0;
    chpp_link_abort = 1;
    pthread_cond_broadcast(&chpp_link_ready_cond);
    pthread_mutex_unlock(&chpp_link_ready_mutex);
    // Wakes a send thread blocked in the notifier, which the abort flag alone would not do.
    chppNotifierSignal(&link->notifier, CHPP_LINK_NOTIFY_EXIT);
    pthread_join(link->sendThread, nullptr);
    link->bufLen = 0;  // the send thread, which empties it, has left
    if (link->sel) select_abortable_abort(link->sel);
    pthread_join(link->receiveThread, nullptr);
    // Closed once the receive thread no longer reads them.
    if (link->fd > 0) gnss_dev_close(link->fd);
    if (link->wfd > 0) gnss_dev_close(link->wfd);
    if (link->rfd > 0) gnss_dev_close(link->rfd);
    // Marks the descriptors as gone, so they cannot be closed twice. An initialisation with these
    // values opens the device again.
    link->fd = link->wfd = link->rfd = -1;
    chppNotifierDeinit(&link->notifier);
    // Left until both threads are joined, since destroying a mutex in use is undefined.
    pthread_mutex_destroy(&link->mutex);
    if (link->sel) select_abortable_destroy(link->sel);
    link->sel = nullptr;
}

// Queues one packet and returns without waiting for the write. The bytes are copied, so the caller
// may reuse its buffer; completion is reported through chppLinkSendDoneCb.
enum ChppLinkErrorCode chppPlatformLinkSend(ChppPlatformLinkParameters* link, uint8_t* buf, size_t len) {
    pthread_mutex_lock(&link->mutex);
    // The length doubles as the pending mark, which is also why an empty packet is refused below:
    // it would look like a free buffer.
    if (link->bufLen != 0) {
        pthread_mutex_unlock(&link->mutex);
        log_uni_text_stated_source_util(LAL_LOG_ERR, "Failed to send data - link layer busy");
        return CHPP_LINK_ERROR_BUSY;
    }
    // Never copied past the buffer: a packet longer than it is refused.
    if (!buf || len == 0 || len > sizeof link->buf) {
        pthread_mutex_unlock(&link->mutex);
        log_uni_text_stated_source_util(LAL_LOG_ERR, "Failed to send data - packet of %zu bytes exceeds %zu", len,
                                        sizeof link->buf);
        return CHPP_LINK_ERROR_UNSPECIFIED;
    }
    memcpy(link->buf, buf, len);
    link->bufLen = static_cast<uint32_t>(len);
    pthread_mutex_unlock(&link->mutex);
    // Signalled after unlocking, so the woken send thread does not run straight into a mutex held
    // here.
    chppNotifierSignal(&link->notifier, CHPP_LINK_NOTIFY_TX);
    return CHPP_LINK_ERROR_NONE_QUEUED;
}

void chppPlatformLinkDoWork(ChppPlatformLinkParameters*, uint32_t signal) {
    // Readiness is the one signal acted on; others are ignored.
    if (signal != CHPP_LINK_SIGNAL_READY) return;
    pthread_mutex_lock(&chpp_link_ready_mutex);
    // Repeating the signal is harmless: the flag is already set, and a broadcast with no waiters
    // does nothing.
    chpp_link_ready = 1;
    pthread_cond_broadcast(&chpp_link_ready_cond);
    pthread_mutex_unlock(&chpp_link_ready_mutex);
}

void chppPlatformLinkReset(ChppPlatformLinkParameters*) {}

const char* chpp_link_type_string(ChppPlatformLinkParameters* link) { return link->linkThreadName; }

}  // extern "C"
