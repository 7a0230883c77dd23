// The CHPP connection. Created once per device connection: it opens the shared-memory
// device, brings up the modem's IPC context, flushes what the SPI device still holds from an
// earlier run, starts CHPP (whose link opens the SPI device) and reboots the CP.
#include "chpp/chpp_xport.h"

#include <errno.h>
#include <fcntl.h>
#include <platform/gnss_devnode.h>
#include <poll.h>
#include <string.h>

#include "chpp/chpp_betp.h"
#include "util/ex_alloc.h"
#include "util/host/lal_host_services.h"
#include "util/log/lal_log.h"
#include "util/posix/lal_cp_monitor.h"
#include "util/posix/posix_sel_abortable.h"

namespace {

// `common` must stay the first member: callers hold a pointer to it, and as_chpp casts that
// pointer back to the whole structure. `work_thread` has a meaning only while `started` is 1,
// which the first chpp_read sets.
struct chpp_conn_t {
    xport_connection_t common;
    lal_port_union_t settings;  // copy of the CHPP port settings
    int shm_fd;
    pcie_ctx_t* pcie;
    select_abortable_t* sel;
    pthread_t work_thread;
    uint8_t started;
};

// Gives null for a null connection and for one of another kind. The xport_chpp_* functions turn
// that null into their own failure value: -1, 0, false or null.
chpp_conn_t* as_chpp(xport_connection_t* conn) {
    return conn && conn->kind == XPORT_KIND_CHPP ? reinterpret_cast<chpp_conn_t*>(conn) : nullptr;
}

// Passing null to a %s conversion is undefined, and a device path may be unset when it is logged.
const char* text(const char* s) { return s ? s : ""; }

void log_err(const char* who, int e) {
    log_uni_text_stated_source_util(LAL_LOG_ERR, "ERR: %s [errno: %d:%s]", who, e, strerror(e));
}

// The first call starts the CHPP work thread, so CHPP's own work waits until somebody reads the
// connection. Each call then blocks on the select object until the shared-memory device is
// readable and does a single read, which may return fewer bytes than `size`. An abort, a hangup or
// a failed read gives -1.
int chpp_read(xport_connection_t* conn, uint8_t* buffer, int size) {
    chpp_conn_t* c = as_chpp(conn);
    if (!c->started) {
        c->work_thread = chpp_start_work_thread();
        c->started = 1;
    }
    for (;;) {
        const int rc = select_abortable_wait(c->sel, 0);
        if (rc < 0) {
            log_uni_text_stated_source_util(LAL_LOG_ERR, "SELECT SPI error or abort %d", rc);
            return -1;
        }
        if (rc == SELECT_ABORTABLE_HANGUP) {
            log_uni_text_stated_source_util(LAL_LOG_ERR, "SIGHUP from Zelmar driver");
            return -1;
        }
        if (rc == SELECT_ABORTABLE_EVENT) {
            // An event only wakes the wait and brings no data. It is cleared first, since a
            // pending event would end the next wait at once.
            select_abortable_event_clear(c->sel);
            continue;
        }
        break;
    }
    const ssize_t n = gnss_dev_read(c->shm_fd, buffer, static_cast<size_t>(size));
    if (n > 0) return static_cast<int>(n);
    // A read of 0 bytes leaves errno unset, so it is reported as EIO. The value is saved here
    // because the log calls may change errno.
    const int e = n < 0 ? errno : EIO;
    log_err("xport_chpp_read", e);
    log_uni_text_stated_source_util(LAL_LOG_ERR, "READ SHMIPC error: %d (%s)", e, strerror(e));
    return -1;
}

// What reaches this write is what the CHPP interceptor left behind by design: logged only.
int chpp_write(xport_connection_t* conn, const uint8_t*, int length) {
    log_uni_text_stated_source_util(LAL_LOG_INFO, "xport_chpp_write CHPP XPORT: %s size %x",
                                    text(as_chpp(conn)->settings.chpp.spi_device), length);
    // The full length tells the caller that the send is complete, although no byte goes to a
    // device from here.
    return length;
}

// Only ends the wait in chpp_read, which then returns -1. The descriptors, the PCIe context and
// the connection itself stay valid until chpp_destroy.
void chpp_close(xport_connection_t* conn) {
    chpp_conn_t* c = as_chpp(conn);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Closing CHPP XPORT: %s", text(c->settings.chpp.spi_device));
    select_abortable_abort(c->sel);
}

chpp_conn_t* g_device_chpp = nullptr;  // the connection chpp_write_shmipc_to_device writes to
pthread_mutex_t g_device_lock = PTHREAD_MUTEX_INITIALIZER;

// No thread may still be inside chpp_read: the select object it waits on is released first and the
// connection last.
void chpp_destroy(xport_connection_t* conn) {
    chpp_conn_t* c = as_chpp(conn);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Destroying CHPP XPORT: %s", text(c->settings.chpp.spi_device));
    select_abortable_destroy(c->sel);
    chpp_do_deinit(c->started, c->work_thread);
    c->started = 0;
    pcie_deinit(c->pcie);
    pthread_mutex_lock(&g_device_lock);
    // A newer connection may have taken the slot, and then it must stay. Clearing comes before the
    // close, so that later calls of chpp_write_shmipc_to_device find no connection instead of a
    // closed descriptor number.
    if (g_device_chpp == c) g_device_chpp = nullptr;
    pthread_mutex_unlock(&g_device_lock);
    gnss_dev_close(c->shm_fd);
    ExFree(c);
}

int chpp_get_handle(xport_connection_t* conn) {
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Get Handle CHPP XPORT: %s", text(as_chpp(conn)->settings.chpp.spi_device));
    return 0;
}

int chpp_loopback_op(xport_connection_t* conn, int) { return xport_chpp_loopback(conn) ? 1 : 0; }
int chpp_boot_count_op(xport_connection_t* conn) { return xport_chpp_boot_count(conn); }

// Drops what the SPI device still holds from an earlier run.
void flush_spi(const char* path) {
    const int fd = gnss_dev_open(path, O_RDONLY);
    if (fd < 0) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "Error opening SPI device for flush (%s): %s", path, strerror(errno));
        return;
    }
    int reads = 0, bytes = 0, rc = 0;
    uint8_t chunk[CHPP_FLUSH_CHUNK];
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        // The zero timeout makes the poll return at once, so an empty device ends the loop without
        // waiting. The read limit keeps a device that never runs dry from holding up the creation:
        // at most 100 reads of 1280 bytes, 128000 bytes in all.
        rc = gnss_dev_poll(&p, 1, 0);
        if (rc <= 0 || !(p.revents & POLLIN) || reads >= CHPP_FLUSH_MAX_READS) break;
        const ssize_t n = gnss_dev_read(fd, chunk, sizeof chunk);
        // Counted before the result is tested, so the logged packet count includes a last read
        // that failed or was empty.
        reads++;
        if (n <= 0) break;
        bytes += static_cast<int>(n);
    }
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Flushed %d packets and %d bytes from %s:%d sel ret: %d", reads, bytes,
                                    path, fd, rc);
    gnss_dev_close(fd);
}

pcie_ctx_t* context_getter(xport_connection_t* conn) { return xport_chpp_get_pcie_context(conn); }

}  // namespace

extern "C" {

// Returns null for a null port, a missing SPI path or a device that fails to open, and each
// failure path releases what was acquired before it. On success the caller owns the connection and
// ends it through its destroy operation.
xport_connection_t* XPORT_CreateChpp(const lal_port_union_t* port, const xport_callbacks_t*) {
    if (!port) return nullptr;
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Creating CHPP XPORT: %s", text(port->chpp.spi_device));
    auto* c = static_cast<chpp_conn_t*>(ExCalloc(sizeof(chpp_conn_t)));
    log_uni_text_stated_source_util(LAL_LOG_INFO, "this is new_conn:%p", static_cast<void*>(c));
    c->settings = *port;
    // 0 is a valid descriptor number, so -1 stands for no device, as chpp_write_shmipc_to_device
    // also assumes.
    c->shm_fd = -1;
    if (!port->chpp.spi_device || !port->chpp.spi_device[0]) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "Error: no CHPP SPI interface configured!");
        log_err("XPORT_CreateChpp", EINVAL);
        ExFree(c);
        return nullptr;
    }
    log_uni_text_stated_source_util(LAL_LOG_INFO, "shmipc init: %s", text(port->chpp.shmipc_device));
    c->shm_fd = gnss_dev_open(port->chpp.shmipc_device, O_RDWR);
    if (c->shm_fd < 0) {
        const int e = errno;
        log_uni_text_stated_source_util(LAL_LOG_ERR, "Error opening PCIE device %s: %s", text(port->chpp.pcie_device),
                                        strerror(e));
        log_err("XPORT_CreateChpp", e);
        ExFree(c);
        return nullptr;
    }
    log_uni_text_stated_source_util(LAL_LOG_INFO, "pcie init: %s", text(port->chpp.pcie_device));
    c->pcie = pcie_init(port->chpp.pcie_device);
    if (!c->pcie) {
        // Saved before gnss_dev_close, which may overwrite errno.
        const int e = errno;
        gnss_dev_close(c->shm_fd);
        log_uni_text_stated_source_util(LAL_LOG_INFO, "Error initializing PCIE");
        log_err("XPORT_CreateChpp", e);
        ExFree(c);
        return nullptr;
    }
    c->sel = select_abortable_create();
    c->common.kind = XPORT_KIND_CHPP;
    c->common.ops.send = chpp_write;
    c->common.ops.receive = chpp_read;
    c->common.ops.close = chpp_close;
    c->common.ops.destroy = chpp_destroy;
    c->common.ops.get_handle = chpp_get_handle;
    c->common.ops.loopback = chpp_loopback_op;
    c->common.ops.boot_count = chpp_boot_count_op;
    // Has to precede chpp_do_init: once CHPP's link reads the same SPI device, stale bytes would
    // reach it, and a flush would take live ones away.
    flush_spi(port->chpp.spi_device);
    select_abortable_add_handle(c->sel, c->shm_fd, SELECT_ABORTABLE_READ | SELECT_ABORTABLE_HUP);
    c->started = 0;
    pthread_mutex_lock(&g_device_lock);
    // Published before chpp_do_init, so that link bytes written while CHPP starts already find the
    // shared-memory device.
    g_device_chpp = c;
    pthread_mutex_unlock(&g_device_lock);
    chpp_do_init(0, -1, -1);
    // Comes after the flush, so that nothing the rebooted CP sends is dropped as leftover.
    pcie_reboot(c->pcie);
    return &c->common;
}

// The lock covers only the lookup of the descriptor, not the writes. With no current connection,
// null data or a length below 1 the result is -1.
int chpp_write_shmipc_to_device(const uint8_t* data, int length) {
    pthread_mutex_lock(&g_device_lock);
    const int fd = g_device_chpp ? g_device_chpp->shm_fd : -1;
    pthread_mutex_unlock(&g_device_lock);
    if (fd < 0 || !data || length <= 0) return -1;
    int done = 0;
    while (done < length) {
        const ssize_t n = gnss_dev_write(fd, data + done, static_cast<size_t>(length - done));
        // A signal that interrupts the write is no failure, so the same remainder is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = errno;
            log_uni_text_stated_source_util(LAL_LOG_ERR, "WRITE SPI error: %d (%s)", e, strerror(e));
            break;
        }
        done += static_cast<int>(n);
    }
    // Progress outranks the error: if 60 of 100 bytes went out before a write failed, the result
    // is 60, and the caller has to compare it with `length`. -1 means that nothing was written.
    return done > 0 ? done : -1;
}

int xport_chpp_boot_count(xport_connection_t* conn) {
    chpp_conn_t* c = as_chpp(conn);
    return c ? pcie_boot_count(c->pcie) : -1;
}

bool xport_chpp_load_firmware(xport_connection_t* conn, const pcie_image_t* image) {
    chpp_conn_t* c = as_chpp(conn);
    return c && pcie_load_firmware(c->pcie, image);
}

int xport_chpp_send_blc(xport_connection_t* conn, zelmar_blc_t* command) {
    chpp_conn_t* c = as_chpp(conn);
    return c ? pcie_send_blc(c->pcie, command) : 0;
}

bool xport_chpp_check_crc(xport_connection_t* conn, uint32_t cp_address, const uint8_t* data, uint32_t length) {
    chpp_conn_t* c = as_chpp(conn);
    return c && pcie_check_crc(c->pcie, cp_address, data, length);
}

pcie_ctx_t* xport_chpp_get_pcie_context(xport_connection_t* conn) {
    chpp_conn_t* c = as_chpp(conn);
    return c ? c->pcie : nullptr;
}

bool xport_chpp_loopback(xport_connection_t* conn) { return as_chpp(conn) && xport_chpp_run_loopback(); }

void xport_chpp_register(void) {
    XPORT_RegisterCreate(LAL_PORT_CHPP, XPORT_CreateChpp);
    xport_set_pcie_context_getter(XPORT_KIND_CHPP, context_getter);
}

}  // extern "C"

namespace {
// The library registers the CHPP transport when it is loaded.
const bool g_registered = [] {
    // Runs during static initialisation, whose order between source files is not fixed, so the two
    // registration calls must not rely on objects that another file constructs at load time. The
    // returned true only gives the constant a value.
    xport_chpp_register();
    return true;
}();
}  // namespace
