// Slim-SPI transport: frames go out on the SPI device; the chip answers on the SPI device
// or, when that has nothing, on the shared-memory device. The PCIe link context loads the
// firmware and carries boot-loader commands.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include <platform/gnss_devnode.h>

#include "util/ex_alloc.h"
#include "util/xport/xport_device_internal.h"

namespace {

// The base must stay the first member: the transport hands out its address, and slim_of casts that
// address back to the whole record.
struct slim_spi_t {
    xport_connection_t base;
    lal_port_union_t settings;
    char path[XPORT_DEVICE_PATH_SIZE];  // the SPI device
    // Both descriptors become -1 once closed, which keeps a repeated close from closing a number
    // that has since been reused.
    int spi_fd;
    int shm_fd;
    // Owned by the connection, and null after slim_spi_close.
    pcie_ctx_t* pcie;
    select_abortable_t* sel;
};

// The layer's device connection, for writes to the shared-memory device from outside.
std::atomic<slim_spi_t*> g_device{nullptr};

slim_spi_t* slim_of(xport_connection_t* conn) { return reinterpret_cast<slim_spi_t*>(conn); }

// Every byte to `fd`, repeating interrupted writes; -1 on another error (logged).
int write_all(int fd, const uint8_t* data, int length) {
    int sent = 0;
    while (sent < length) {
        const ssize_t n = gnss_dev_write(fd, data + sent, static_cast<size_t>(length - sent));
        if (n < 0) {
            if (errno == EINTR) continue;
            log_uni_text_stated_source_util(LAL_LOG_ERR, "WRITE SPI error: %d (%s)", errno, strerror(errno));
            return -1;
        }
        // A write may take only part of the data: if 60 of 100 bytes go out, the next pass offers
        // the remaining 40 from offset 60.
        sent += static_cast<int>(n);
    }
    return length;
}

int slim_spi_write(xport_connection_t* conn, const uint8_t* data, int length) {
    return write_all(slim_of(conn)->spi_fd, data, length);
}

// One wait covers both devices and does not say which is ready, so the SPI device is tried first.
// Every failure returns -1, which ends the receive loop in io_worker_rx_thread and leads to its
// disconnect notification.
int slim_spi_read(xport_connection_t* conn, uint8_t* buffer, int size) {
    slim_spi_t* s = slim_of(conn);
    const int result = select_abortable_wait(s->sel, 0);
    if (result < 0) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "SELECT SPI error or abort %d", result);
        return -1;
    }
    if (result == SELECT_ABORTABLE_HANGUP) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "SIGHUP from Zelmar driver");
        return -1;
    }
    ssize_t n = gnss_dev_read(s->spi_fd, buffer, static_cast<size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n < 0) {
        // Saved first, because the calls below may change errno before it is printed.
        const int error = errno;
        xport_device_error("slim_spi_read");
        log_uni_text_stated_source_util(LAL_LOG_ERR, "READ SPI error: %d (%s)", error, strerror(error));
        return -1;
    }
    // Reached only when the SPI read returned exactly 0; an SPI error has already ended the call.
    n = gnss_dev_read(s->shm_fd, buffer, static_cast<size_t>(size));
    if (n > 0) return static_cast<int>(n);
    const int error = errno;
    xport_device_error("slim_spi_read");
    log_uni_text_stated_source_util(LAL_LOG_ERR, "READ SHMIPC error: %d (%s)", error, strerror(error));
    return -1;
}

void slim_spi_close(xport_connection_t* conn) {
    slim_spi_t* s = slim_of(conn);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Closing Slim SPI driver XPORT: %s", s->path);
    // The abort comes first to wake a receive thread waiting in slim_spi_read. The selector itself
    // is kept until destroy, since that thread may still be using it while io_worker_close waits
    // for it to stop.
    select_abortable_abort(s->sel);
    if (s->pcie) pcie_deinit(s->pcie);
    s->pcie = nullptr;
    if (s->spi_fd >= 0) gnss_dev_close(s->spi_fd);
    if (s->shm_fd >= 0) gnss_dev_close(s->shm_fd);
    s->spi_fd = s->shm_fd = -1;
}

// Frees only the selector and the record. The descriptors and the PCIe context are released by
// slim_spi_close, which therefore has to run before.
void slim_spi_destroy(xport_connection_t* conn) {
    slim_spi_t* s = slim_of(conn);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Destroying Slim SPI XPORT: %s", s->path);
    // A failed exchange overwrites its first argument, so a copy is passed and s stays valid for
    // the calls below. The exchange fails when a newer connection has taken g_device, and that one
    // is then left in place.
    slim_spi_t* expected = s;
    g_device.compare_exchange_strong(expected, nullptr);
    select_abortable_destroy(s->sel);
    ExFree(s);
}

// Keeps a null device name out of the "%s" arguments and the open calls.
const char* text(const char* p) { return p ? p : ""; }

}  // namespace

extern "C" {

xport_connection_t* XPORT_CreateSlimSPI(const lal_port_union_t* port, const xport_callbacks_t*) {
    if (!port) return nullptr;
    const char* spi = text(port->zelslim.spi_device);
    const char* shm = text(port->zelslim.shmipc_device);
    const char* pcie = text(port->zelslim.pcie_device);
    log_uni_text_stated_source_util(LAL_LOG_ERR, "Creating Slim SPI xport: %s", spi);
    // These starting values mean "not acquired", so the failure path can tell which resources
    // exist at whatever step the chain stopped.
    int spi_fd = -1, shm_fd = -1;
    pcie_ctx_t* ctx = nullptr;
    select_abortable_t* sel = nullptr;
    bool ok = false;
    if ((spi_fd = gnss_dev_open(spi, O_RDWR)) < 0) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "Error opening SPI device %s: %s", spi, strerror(errno));
    } else if ((shm_fd = gnss_dev_open(shm, O_RDWR)) < 0) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "Error opening SHMIPC device %s: %s", shm, strerror(errno));
    } else if (!(ctx = pcie_init(pcie))) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "Error opening PCIE device %s: %s", pcie, strerror(errno));
    } else {
        sel = select_abortable_create();
        // Both devices must be registered with the selector; a failure of either one undoes the
        // whole creation.
        ok = sel && select_abortable_add_handle(sel, spi_fd, SELECT_ABORTABLE_READ | SELECT_ABORTABLE_HUP) &&
             select_abortable_add_handle(sel, shm_fd, SELECT_ABORTABLE_READ | SELECT_ABORTABLE_HUP);
    }
    if (!ok) {
        xport_device_error("XPORT_CreateSlimSPI");
        // Released in reverse order, so the selector goes before the descriptors it watches.
        if (sel) select_abortable_destroy(sel);
        if (ctx) pcie_deinit(ctx);
        if (shm_fd >= 0) gnss_dev_close(shm_fd);
        if (spi_fd >= 0) gnss_dev_close(spi_fd);
        return nullptr;
    }
    auto* s = static_cast<slim_spi_t*>(ExCalloc(sizeof(slim_spi_t)));
    s->base.kind = XPORT_KIND_ZELSLIM;
    s->base.ops.send = slim_spi_write;
    s->base.ops.receive = slim_spi_read;
    s->base.ops.close = slim_spi_close;
    s->base.ops.destroy = slim_spi_destroy;
    // This copies the union's words, not the texts they point to; path holds its own copy of the
    // SPI name for the later log lines.
    s->settings = *port;
    snprintf(s->path, sizeof s->path, "%s", spi);
    s->spi_fd = spi_fd;
    s->shm_fd = shm_fd;
    s->pcie = ctx;
    s->sel = sel;
    // Published only after every field is set, so slim_spi_write_shmipc_to_device cannot pick up a
    // half-filled record. A later connection replaces this one as its target.
    g_device.store(s);
    pcie_reboot(ctx);
    return &s->base;
}

// Returns length once everything is written, or -1 when no device is published, the arguments are
// invalid or the write fails.
int slim_spi_write_shmipc_to_device(const uint8_t* data, int length) {
    slim_spi_t* s = g_device.load();
    if (!s || !data || length < 0) return -1;
    return write_all(s->shm_fd, data, length);
}

// The connection must come from XPORT_CreateSlimSPI: slim_of casts without looking at the kind,
// here and in the functions below.
bool xport_slim_spi_load_firmware(xport_connection_t* conn, const pcie_image_t* image) {
    return conn && pcie_load_firmware(slim_of(conn)->pcie, image);
}

int xport_slim_spi_send_blc(xport_connection_t* conn, zelmar_blc_t* command) {
    return conn ? pcie_send_blc(slim_of(conn)->pcie, command) : -1;
}

bool xport_slim_spi_check_crc(xport_connection_t* conn, uint32_t address, const uint8_t* data, uint32_t length) {
    return conn && pcie_check_crc(slim_of(conn)->pcie, address, data, length);
}

// The context still belongs to the connection, and slim_spi_close deinitialises it, so callers
// must not keep the pointer beyond that.
pcie_ctx_t* xport_slim_spi_get_pcie_context(xport_connection_t* conn) { return conn ? slim_of(conn)->pcie : nullptr; }

}  // extern "C"
