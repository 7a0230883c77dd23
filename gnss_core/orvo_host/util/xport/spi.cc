// SPI transport: one frame per write to the SPI character device, the chip's frames read
// back from it; the device's own ioctls power, reset and report the chip.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <platform/gnss_devnode.h>

#include "util/ex_alloc.h"
#include "util/xport/xport_device_internal.h"

namespace {

// Implements a connection's send, receive, close and destroy over one device descriptor, plus
// ioctl wrappers that work on that same descriptor. XPORT_CreateSPI opens the device, sets up an
// abortable select on it, fills the operation table and powers the chip on before the caller sees
// the connection. From then on a receive waits in the select before it reads, while a send goes
// straight to the device. Close aborts the select and gives up the descriptor; destroy frees only
// the select and the memory, so close has to come first.
int spi_ioctl(xport_connection_t* conn, const char* name, unsigned long request, void* arg) {
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s", name);
    // A null connection is not dereferenced: descriptor -1 is handed down instead, and the outcome
    // is logged and returned like that of any other request.
    const int result = gnss_dev_ioctl(conn ? xport_device(conn)->fd : -1, request, arg);
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s --- %d", name, result);
    return result;
}

// Reports either the whole frame or -1, never a partial count: for a 100-byte frame, a device
// result of 40 still returns 100.
int xport_spi_write(xport_connection_t* conn, const uint8_t* data, int length) {
    xport_device_conn_t* c = xport_device(conn);
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "xport_spi_write pinst %x curp %x size %x ",
                                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)),
                                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)), length);
    const ssize_t n = gnss_dev_write(c->fd, data, static_cast<size_t>(length));
    if (n >= 0) return length;
    if (errno == EBUSY) {
        // The device takes the frame later; the sender must not send it twice.
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: EBUSY", "xport_spi_write");
        // Cleared so that a caller looking at errno after this successful return does not find the
        // old EBUSY.
        errno = 0;
        return length;
    }
    if (errno == EINTR) return length;
    xport_device_error("xport_spi_write");
    return -1;
}

int xport_spi_read(xport_connection_t* conn, uint8_t* buffer, int size) {
    xport_device_conn_t* c = xport_device(conn);
    // The wait comes before the read so that xport_spi_close can release a waiting receiver
    // through the same select. A negative result ends the receive with -1 before the descriptor is
    // touched; any other result goes on to the read.
    if (select_abortable_wait(c->sel, 0) < 0) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "spi connection closed");
        return -1;
    }
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "xport_spi_read pinst %x curp %x size %x ",
                                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)),
                                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(buffer)), size);
    const ssize_t n = gnss_dev_read(c->fd, buffer, static_cast<size_t>(size));
    if (n < 0) {
        // Saved at once, because the logging calls below may change errno.
        const int error = errno;
        if (error == EAGAIN) {
            log_uni_text_stated_source_util(LAL_LOG_DEBUG, "xport_spi_read EAGAIN: data_read=%d, errno=%d",
                                            static_cast<int>(n), error);
            // EAGAIN also returns -1, but with errno 0 and without xport_device_error, which is
            // how a caller can tell "nothing now" from a real failure.
            errno = 0;
            return static_cast<int>(n);
        }
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "xport_spi_read error: data_read=%d, errno=%d",
                                        static_cast<int>(n), error);
        // Put back after the logging, so that the error report and the caller see the read's own
        // error.
        errno = error;
        xport_device_error("xport_spi_read");
        return -1;
    }
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s dumping %d bytes", "xport_spi_read", static_cast<int>(n));
    logtxt_dumpData(buffer, "%02x ", static_cast<int>(n));
    // A count of 0 is passed on as it is, not turned into an error.
    return static_cast<int>(n);
}

void xport_spi_close(xport_connection_t* conn) {
    xport_device_conn_t* c = xport_device(conn);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Closing SPI XPORT: %s", c->path);
    // Abort first, then close: a receiver waiting in the select is woken while the descriptor is
    // still open.
    select_abortable_abort(c->sel);
    if (c->fd >= 0) gnss_dev_close(c->fd);
    // With -1 stored, a second close skips gnss_dev_close and cannot close an unrelated file that
    // was given the same number.
    c->fd = -1;
}

// Does not close the descriptor, and frees the connection itself, so the pointer is dead
// afterwards.
void xport_spi_destroy(xport_connection_t* conn) {
    xport_device_conn_t* c = xport_device(conn);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Destroying SPI XPORT: %s", c->path);
    select_abortable_destroy(c->sel);
    ExFree(c);
}

// Gives -1 once the connection has been closed.
int xport_spi_get_handle(xport_connection_t* conn) { return xport_device(conn)->fd; }

}  // namespace

extern "C" {

// Returns a powered-on connection or nullptr; each failure path releases what was acquired up to
// that point. The callbacks argument is not used.
xport_connection_t* XPORT_CreateSPI(const lal_port_union_t* port, const xport_callbacks_t*) {
    if (!port) return nullptr;
    const char* device = port->spi.device ? port->spi.device : "";
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Creating SPI XPORT: %s", device);
    const int fd = gnss_dev_open(device, O_RDWR | O_NOCTTY);
    if (fd < 0) {
        xport_device_error("XPORT_CreateSPI");
        return nullptr;
    }
    log_uni_text_stated_source_util(LAL_LOG_INFO, "XPORT_CreateSPI new_spi->fd %x ", fd);
    select_abortable_t* sel = nullptr;
    // Setting the status flags to 0 clears O_NONBLOCK. The conditions run left to right, so if
    // fcntl fails the select was never created and sel is still null, hence the test before it is
    // destroyed.
    if (fcntl(fd, F_SETFL, 0) != 0 || !(sel = select_abortable_create()) ||
        !select_abortable_add_handle(sel, fd, SELECT_ABORTABLE_READ)) {
        xport_device_error("XPORT_CreateSPI");
        if (sel) select_abortable_destroy(sel);
        gnss_dev_close(fd);
        return nullptr;
    }
    auto* c = static_cast<xport_device_conn_t*>(ExCalloc(sizeof(xport_device_conn_t)));
    // From here callers reach the functions above only through this table.
    c->base.kind = XPORT_KIND_SPI;
    c->base.ops.send = xport_spi_write;
    c->base.ops.receive = xport_spi_read;
    c->base.ops.close = xport_spi_close;
    c->base.ops.destroy = xport_spi_destroy;
    c->base.ops.get_handle = xport_spi_get_handle;
    c->settings = *port;
    xport_device_set_path(c, device);
    c->fd = fd;
    c->sel = sel;
    // Has to follow the assignment of fd, since spi_ioctl takes the descriptor from the
    // connection. On failure the select, the descriptor and the memory are released here, because
    // the caller gets no connection to close or destroy.
    if (xport_zeldrv_spi_power_on(&c->base) < 0) {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "xport_zeldrv_spi_power_on Fail error : %s", strerror(errno));
        xport_device_error("XPORT_CreateSPI");
        select_abortable_destroy(sel);
        gnss_dev_close(fd);
        ExFree(c);
        return nullptr;
    }
    return &c->base;
}

int xport_zeldrv_spi_power_on(xport_connection_t* c) {
    return spi_ioctl(c, "xport_zeldrv_spi_power_on", ZELSPI_IOCTL_POWER_ON, nullptr);
}
// Creation only powers the chip on; the resets are left to callers.
int xport_zeldrv_spi_hw_reset(xport_connection_t* c) {
    return spi_ioctl(c, "xport_zeldrv_spi_hw_reset", ZELSPI_IOCTL_HW_RESET, nullptr);
}
int xport_zeldrv_spi_sw_reset(xport_connection_t* c) {
    return spi_ioctl(c, "xport_zeldrv_spi_sw_reset", ZELSPI_IOCTL_SW_RESET, nullptr);
}
int xport_zeldrv_spi_reset_rdy(xport_connection_t* c) {
    return spi_ioctl(c, "xport_zeldrv_spi_reset_rdy", ZELSPI_IOCTL_RESET_RDY, nullptr);
}
// The return value is the ioctl's result, not the counter; the pointer goes to the device call
// unchanged.
int xport_zeldrv_spi_hw_reset_cnt(xport_connection_t* c, uint32_t* count) {
    return spi_ioctl(c, "xport_zeldrv_spi_hw_reset_cnt", ZELSPI_IOCTL_HW_RESET_CNT, count);
}
int xport_zeldrv_spi_sw_reset_cnt(xport_connection_t* c, uint32_t* count) {
    return spi_ioctl(c, "xport_zeldrv_spi_sw_reset_cnt", ZELSPI_IOCTL_SW_RESET_CNT, count);
}
int xport_zeldrv_spi_rdy_status(xport_connection_t* c, uint32_t* status) {
    return spi_ioctl(c, "xport_zeldrv_spi_rdy_status", ZELSPI_IOCTL_RDY_STATUS, status);
}
int xport_zeldrv_spi_status(xport_connection_t* c, uint32_t* status) {
    return spi_ioctl(c, "xport_zeldrv_spi_status", ZELSPI_IOCTL_STATUS, status);
}

}  // extern "C"
