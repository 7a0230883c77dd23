// UART transport: a serial line in raw mode at 460800 until code load or the host
// configuration changes its rate.
#include <fcntl.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include <platform/gnss_devnode.h>

#include "util/ex_alloc.h"
#include "util/xport/xport_device_internal.h"

namespace {

// Opens a serial device, sets it to raw mode and wraps it in a connection record whose operations
// do all later input and output. A read first waits on the abortable selector, so close can wake a
// blocked reader from another thread. Close must come before destroy, because destroy frees the
// selector and the record but leaves the descriptor alone. Rate and flow-control changes work on
// the open line: they read the current attributes, alter one setting and hand the result to
// uart_apply.
struct uart_rate_t {
    int rate;
    speed_t code;
};

// termios takes the B constants, which need not equal the plain number, so a rate can only be used
// if it has a row here.
const uart_rate_t kRates[] = {
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {921600, B921600},   {1000000, B1000000},
    {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
};

// Failing to read the old attributes is not fatal: the setup then starts from an all-zero
// structure. Only a failed tcsetattr makes this return false.
bool uart_configure(int fd) {
    termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        xport_device_error("uart_configure");
        memset(&tio, 0, sizeof tio);
    }
    cfmakeraw(&tio);
    if (cfsetispeed(&tio, B460800) != 0 || cfsetospeed(&tio, B460800) != 0) xport_device_error("uart_configure");
    // Binary data may contain the XON and XOFF byte values, so software flow control has to be off
    // in both directions or the driver would act on them.
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // CLOCAL ignores the carrier-detect line, and CREAD enables the receiver.
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    // With VMIN 1 and VTIME 0 a read blocks until at least one byte is there, then returns what
    // has arrived, without a timer.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        xport_device_error("uart_configure");
        return false;
    }
    return true;
}

// Applies `tio` after the output has drained and pending input is dropped.
bool uart_apply(int fd, const termios& tio, const char* who) {
    // Bytes still queued must leave at the old settings, and input that arrived under them is
    // discarded, so this order keeps the two rates from mixing.
    tcdrain(fd);
    tcflush(fd, TCIFLUSH);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        xport_device_error(who);
        return false;
    }
    return true;
}

int xport_uart_write(xport_connection_t* conn, const uint8_t* data, int length) {
    xport_device_conn_t* c = xport_device(conn);
    int sent = 0;
    // A short write continues where it stopped: with length 10 and 6 bytes taken, the next pass
    // offers 4 bytes from data + 6.
    while (sent < length) {
        const ssize_t n = gnss_dev_write(c->fd, data + sent, static_cast<size_t>(length - sent));
        if (n < 0) {
            if (errno == EINTR) continue;  // nothing went out: the same bytes again
            xport_device_error("xport_uart_write");
            return -1;
        }
        sent += static_cast<int>(n);
        // Each part is waited for until it has been transmitted. An interrupted drain repeats only
        // the drain, since the bytes are already queued and writing them again would duplicate
        // them.
        while (tcdrain(c->fd) != 0) {
            if (errno == EINTR) continue;
            xport_device_error("xport_uart_write");
            return -1;
        }
    }
    return length;
}

int xport_uart_read(xport_connection_t* conn, uint8_t* buffer, int size) {
    xport_device_conn_t* c = xport_device(conn);
    if (select_abortable_wait(c->sel, 0) < 0) {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "UART connection closed");
        return -1;
    }
    const ssize_t n = gnss_dev_read(c->fd, buffer, static_cast<size_t>(size));
    // Zero bytes count as a failure too, because the wait has just reported the line ready.
    if (n <= 0) {
        xport_device_error("xport_uart_read");
        return -1;
    }
    return static_cast<int>(n);
}

void xport_uart_close(xport_connection_t* conn) {
    xport_device_conn_t* c = xport_device(conn);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Closing UART XPORT: %s", c->path);
    // The waiting reader is woken before the descriptor goes away. Setting fd to -1 afterwards
    // makes a repeated close skip the device.
    select_abortable_abort(c->sel);
    if (c->fd >= 0) gnss_dev_close(c->fd);
    c->fd = -1;
}

void xport_uart_destroy(xport_connection_t* conn) {
    xport_device_conn_t* c = xport_device(conn);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Destroying UART XPORT: %s", c->path);
    select_abortable_destroy(c->sel);
    ExFree(c);
}

int xport_uart_get_handle(xport_connection_t* conn) { return xport_device(conn)->fd; }

}  // namespace

extern "C" {

xport_connection_t* XPORT_CreateUART(const lal_port_union_t* port, const xport_callbacks_t*) {
    if (!port) return nullptr;
    const char* device = port->uart.device ? port->uart.device : "";
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Creating UART XPORT: %s", device);
    const int fd = gnss_dev_open(device, O_RDWR | O_NOCTTY);
    if (fd < 0) {
        xport_device_error("XPORT_CreateUART");
        return nullptr;
    }
    select_abortable_t* sel = nullptr;
    // Clearing the status flags makes the descriptor blocking. The steps stop at the first
    // failure, so sel is still null unless it was created, which the cleanup below relies on.
    if (fcntl(fd, F_SETFL, 0) != 0 || !uart_configure(fd) || !(sel = select_abortable_create()) ||
        !select_abortable_add_handle(sel, fd, SELECT_ABORTABLE_READ)) {
        xport_device_error("XPORT_CreateUART");
        if (sel) select_abortable_destroy(sel);
        gnss_dev_close(fd);
        return nullptr;
    }
    auto* c = static_cast<xport_device_conn_t*>(ExCalloc(sizeof(xport_device_conn_t)));
    c->base.kind = XPORT_KIND_UART;
    c->base.ops.send = xport_uart_write;
    c->base.ops.receive = xport_uart_read;
    c->base.ops.close = xport_uart_close;
    c->base.ops.destroy = xport_uart_destroy;
    c->base.ops.get_handle = xport_uart_get_handle;
    // This is a plain structure copy, so a pointer inside it still refers to the caller's storage.
    // The path is copied as text, cut to 255 characters.
    c->settings = *port;
    xport_device_set_path(c, device);
    c->fd = fd;
    c->sel = sel;
    return &c->base;
}

// The rate must match a table row exactly: 921600 is accepted, while 57600 gives EINVAL and -1
// without touching the line.
int xport_uart_set_rate(xport_connection_t* conn, int rate) {
    xport_device_conn_t* c = xport_device(conn);
    const uart_rate_t* found = nullptr;
    for (const uart_rate_t& r : kRates)
        if (r.rate == rate) found = &r;
    if (!c || !found) {
        errno = EINVAL;
        xport_device_error("xport_uart_set_rate");
        return -1;
    }
    termios tio;
    if (tcgetattr(c->fd, &tio) != 0) {
        xport_device_error("xport_uart_set_rate");
        return -1;
    }
    cfsetispeed(&tio, found->code);
    cfsetospeed(&tio, found->code);
    return uart_apply(c->fd, tio, "xport_uart_set_rate") ? 0 : -1;
}

// Only the RTS/CTS bit changes; the current rate and raw mode are kept. Pending input is lost, as
// with a rate change.
int xport_uart_set_flow_control(xport_connection_t* conn, bool on) {
    xport_device_conn_t* c = xport_device(conn);
    termios tio;
    if (!c || tcgetattr(c->fd, &tio) != 0) {
        xport_device_error("xport_uart_set_flow_control");
        return -1;
    }
    if (on)
        tio.c_cflag |= CRTSCTS;
    else
        tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    return uart_apply(c->fd, tio, "xport_uart_set_flow_control") ? 0 : -1;
}

}  // extern "C"
