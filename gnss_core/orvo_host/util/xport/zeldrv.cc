// Shared-memory chip driver transport: a byte stream to the chip plus the driver's ioctls
// for reset, power, loading and boot-loader commands.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <platform/gnss_devnode.h>

#include "util/ex_alloc.h"
#include "util/host/lal_host_services.h"
#include "util/xport/xport_device_internal.h"

namespace {

// Carries a byte stream to the chip driver's device node and sends its control requests over the
// same descriptor. Creation opens the node, registers it with an abortable selector, fills the
// connection record and may then power the chip on. Reads wait on that selector, so close can end
// them; destroy comes after close, as it does not close the descriptor. The control functions go
// through one ioctl helper, which turns a null connection into descriptor -1 instead of
// dereferencing it.
int fd_of(xport_connection_t* conn) { return conn ? xport_device(conn)->fd : -1; }

int drv_ioctl(xport_connection_t* conn, unsigned long request, void* arg) {
    return gnss_dev_ioctl(fd_of(conn), request, arg);
}

// Loops until the driver has taken everything, resuming after a short write. Unlike the UART
// version it does not drain, so the returned length means accepted by the driver, not received by
// the chip.
int xport_zeldrv_write(xport_connection_t* conn, const uint8_t* data, int length) {
    xport_device_conn_t* c = xport_device(conn);
    int sent = 0;
    while (sent < length) {
        const ssize_t n = gnss_dev_write(c->fd, data + sent, static_cast<size_t>(length - sent));
        if (n < 0) {
            // An interrupted write took nothing, so sent is unchanged and the same bytes are
            // offered again.
            if (errno == EINTR) continue;
            xport_device_error("xport_zeldrv_write");
            return -1;
        }
        sent += static_cast<int>(n);
    }
    return length;
}

// An aborted or failed wait, a hangup, a read error and a zero-byte read all return -1, which ends
// the stream for the receive thread.
int xport_zeldrv_read(xport_connection_t* conn, uint8_t* buffer, int size) {
    xport_device_conn_t* c = xport_device(conn);
    const int result = select_abortable_wait(c->sel, 0);
    if (result < 0) return -1;
    // This result can occur because creation registers the descriptor for hangup as well as read.
    // It is tested before the read, so data still pending at a hangup is not fetched.
    if (result == SELECT_ABORTABLE_HANGUP) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "SIGHUP from Zelmar driver");
        return -1;
    }
    const ssize_t n = gnss_dev_read(c->fd, buffer, static_cast<size_t>(size));
    if (n <= 0) {
        xport_device_error("xport_zeldrv_read");
        return -1;
    }
    return static_cast<int>(n);
}

void xport_zeldrv_close(xport_connection_t* conn) {
    xport_device_conn_t* c = xport_device(conn);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Closing Zelmar driver XPORT: %s", c->path);
    // The abort comes first so that a reader blocked in the wait is released before its descriptor
    // is closed.
    select_abortable_abort(c->sel);
    if (c->fd >= 0) gnss_dev_close(c->fd);
    c->fd = -1;
}

void xport_zeldrv_destroy(xport_connection_t* conn) {
    xport_device_conn_t* c = xport_device(conn);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Destroying Zelmar driver XPORT: %s", c->path);
    select_abortable_destroy(c->sel);
    ExFree(c);
}

// Asked from the host services on every call rather than cached here.
int chip_type() { return lal_host_services()->device_type(); }

}  // namespace

extern "C" {

xport_connection_t* XPORT_CreateZelmarDRV(const lal_port_union_t* port, const xport_callbacks_t*) {
    if (!port) return nullptr;
    const char* device = port->shmipc.device ? port->shmipc.device : "";
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Creating Zelmar driver XPORT: %s", device);
    const int fd = gnss_dev_open(device, O_RDWR);
    if (fd < 0) {
        xport_device_error("XPORT_CreateZelmarDRV");
        return nullptr;
    }
    select_abortable_t* sel = select_abortable_create();
    // A failure here must undo both earlier steps: the selector, if it exists, and then the open
    // descriptor.
    if (!sel || !select_abortable_add_handle(sel, fd, SELECT_ABORTABLE_READ | SELECT_ABORTABLE_HUP)) {
        xport_device_error("XPORT_CreateZelmarDRV");
        if (sel) select_abortable_destroy(sel);
        gnss_dev_close(fd);
        return nullptr;
    }
    auto* c = static_cast<xport_device_conn_t*>(ExCalloc(sizeof(xport_device_conn_t)));
    c->base.kind = XPORT_KIND_ZELMAR_DRV;
    c->base.ops.send = xport_zeldrv_write;
    c->base.ops.receive = xport_zeldrv_read;
    c->base.ops.close = xport_zeldrv_close;
    c->base.ops.destroy = xport_zeldrv_destroy;
    // Lets a holder of the bare connection query the count without knowing which kind it is.
    c->base.ops.boot_count = xport_zeldrv_boot_count;
    c->settings = *port;
    xport_device_set_path(c, device);
    c->fd = fd;
    c->sel = sel;
    // The helpers below take the descriptor from the record, so this has to follow the assignment
    // of fd. The count is requested only if the host wants the check for this chip type, and only
    // exactly 0 leads to power on: a count of 2 or an error of -1 does not. The connection is
    // returned whatever power on reports.
    if (lal_host_services()->check_boot_count_for_power_on(chip_type()) && xport_zeldrv_boot_count(&c->base) == 0) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "Calling power on:");
        xport_zeldrv_power_on(&c->base);
    }
    xport_zeldrv_mem_size(&c->base);
    return &c->base;
}

int xport_zeldrv_assert_reset(xport_connection_t* conn) { return drv_ioctl(conn, ZELDRV_IOCTL_ASSERT_RESET, nullptr); }

// The caller's own structure goes to the driver, so its fields may differ afterwards;
// xport_zeldrv_load_data passes a copy instead.
bool xport_zeldrv_load_firmware(xport_connection_t* conn, codeload_image_t* image) {
    return drv_ioctl(conn, ZELDRV_IOCTL_LOAD_FIRMWARE, image) == 0;
}

// For chip types 3 and 4 the driver's result only tells success from failure, so 0 becomes the
// answer size of 40 and any negative value becomes -1. Other types get the driver's result
// unchanged.
int xport_zeldrv_read_fault(xport_connection_t* conn, void* buffer) {
    const int result = drv_ioctl(conn, ZELDRV_IOCTL_READ_FAULT, buffer);
    const int type = chip_type();
    if (type == 3 || type == 4) return result >= 0 ? ZELDRV_FAULT_INFO_SIZE : -1;
    return result;
}

// Only 0 is success; a positive driver result is logged and reported as false too.
bool xport_zeldrv_send_blc(xport_connection_t* conn, zelmar_blc_t* command) {
    const int result = drv_ioctl(conn, ZELDRV_IOCTL_SEND_BLC, command);
    if (result == 0) return true;
    log_uni_text_stated_source_util(LAL_LOG_ERR, "BCMD ioctl failed : %d, errno:%d", result, errno);
    return false;
}

bool xport_zeldrv_read_firmware(xport_connection_t* conn, void* request) {
    return drv_ioctl(conn, ZELDRV_IOCTL_READ_FIRMWARE, request) == 0;
}

// Setup has to succeed before sensor power is requested. The outcome goes only to the log, so a
// caller cannot tell whether it worked.
void xport_zeldrv_enable_i2c(xport_connection_t* conn) {
    int result = drv_ioctl(conn, ZELDRV_IOCTL_I2C_SETUP, nullptr);
    if (result != 0) {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "IOCTL I2C setup returned: %d", result);
        return;
    }
    // The driver receives the address of this local value, which is valid only during the call.
    uint32_t on = 1;
    result = drv_ioctl(conn, ZELDRV_IOCTL_I2C_POWER, &on);
    if (result != 0)
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "IOCTL I2C sensor power returned: %d", result);
    else
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "IOCTL I2C setup success");
}

// Not interchangeable with xport_zeldrv_release_reset: that one issues a different request and
// returns the driver's raw result, whereas this one reduces it to success or failure.
bool xport_zeldrv_reset_release(xport_connection_t* conn) {
    return drv_ioctl(conn, ZELDRV_IOCTL_RESET_RELEASE, nullptr) == 0;
}

int xport_zeldrv_scandump(xport_connection_t* conn) { return drv_ioctl(conn, ZELDRV_IOCTL_SCANDUMP, nullptr); }

int xport_zeldrv_mem_size(xport_connection_t* conn) {
    const int size = drv_ioctl(conn, ZELDRV_IOCTL_MEM_SIZE, nullptr);
    printf("SHMEM_SIZE - success %d bytes\n", size);
    return size;
}

// A negative result is passed through, so callers must tell an error from a real count of 0.
int xport_zeldrv_boot_count(xport_connection_t* conn) {
    const int count = drv_ioctl(conn, ZELDRV_IOCTL_BOOT_COUNT, nullptr);
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "RESET_COUNT - %d\n", count);
    return count;
}

int xport_zeldrv_release_reset(xport_connection_t* conn) {
    return drv_ioctl(conn, ZELDRV_IOCTL_RELEASE_RESET, nullptr);
}

int xport_zeldrv_power_on(xport_connection_t* conn) { return drv_ioctl(conn, ZELDRV_IOCTL_POWER_ON, nullptr); }

// The image must not be null. Only the structure is copied; its data pointer still leads to the
// caller's buffer, which must stay valid during the call.
bool xport_zeldrv_load_data(xport_connection_t* conn, const codeload_image_t* image) {
    codeload_image_t copy = *image;  // the driver may write to its argument
    const int result = drv_ioctl(conn, ZELDRV_IOCTL_LOAD_DATA, &copy);
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "LOAD_DATA %d %d %x returns: %d", image->size, image->address,
                                    image->address, result);
    return result == 0;
}

}  // extern "C"
