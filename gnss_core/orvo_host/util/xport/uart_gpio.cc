// Control lines on the modem lines of the control UART (DTR, RTS out; CTS in). An input
// line's handle is an event descriptor that a poll thread signals on every change, since a
// modem line cannot be waited on like data.
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>

#include <platform/gnss_devnode.h>

#include "util/ex_alloc.h"
#include "util/xport/lal_port_config.h"
#include "util/xport/xport_device_internal.h"

namespace {

struct uart_gpio_t {
    xport_connection_t base;
    int uart_fd;
    int bit;
    int event_fd;  // -1 until get-handle
    pthread_t thread;
    std::atomic<bool> stop;
    // The level an event is measured from: the poller's last sample, or what the reader last
    // read. A level the reader saw between two samples (a short pulse) is then the base of the
    // next change, so a waiter who read it still hears the line come back.
    std::atomic<int> last;
    std::atomic<bool> changed;  // set by the poll thread, cleared by the reader
};

uart_gpio_t* line_of(xport_connection_t* conn) { return reinterpret_cast<uart_gpio_t*>(conn); }

// The line's level (0 or 1), or -1 with errno set.
int read_line(const uart_gpio_t* g) {
    int status = 0;
    if (gnss_dev_ioctl(g->uart_fd, TIOCMGET, &status) < 0) return -1;
    return (status & g->bit) ? 1 : 0;
}

int xport_uart_gpio_write(xport_connection_t* conn, const uint8_t* data, int length) {
    if (length != 1) return 0;
    uart_gpio_t* g = line_of(conn);
    int bit = g->bit;
    if (gnss_dev_ioctl(g->uart_fd, data[0] ? TIOCMBIS : TIOCMBIC, &bit) < 0) {
        xport_device_error("xport_uart_gpio_write");
        return 0;
    }
    return 1;
}

int xport_uart_gpio_read(xport_connection_t* conn, uint8_t* out, int length) {
    if (length != 1) return 0;
    uart_gpio_t* g = line_of(conn);
    const int value = read_line(g);
    if (value < 0) {
        xport_device_error("xport_uart_gpio_read");
        return 0;
    }
    out[0] = static_cast<uint8_t>(value);
    if (g->changed.exchange(false) && g->event_fd >= 0) {
        uint64_t count = 0;
        if (read(g->event_fd, &count, sizeof count) < 0) {
            // Nothing to consume: the count was taken already.
        }
    }
    g->last.store(value);
    return 1;
}

void* uart_gpio_poll(void* arg) {
    auto* g = static_cast<uart_gpio_t*>(arg);
    prctl(PR_SET_NAME, "uart_gpio_poll");
    log_uni_text_stated_source_util(LAL_LOG_ERR, "TRACE: %s", "uart_gpio_poll");
    while (!g->stop.load()) {
        const int value = read_line(g);
        if (value < 0) {
            xport_device_error("uart_gpio_poll");
            break;
        }
        if (value != g->last.load()) {
            g->changed.store(true);
            const uint64_t one = 1;
            if (write(g->event_fd, &one, sizeof one) < 0) {
                // A full counter still leaves the descriptor readable.
            }
            g->last.store(value);
        }
        usleep(1000);
    }
    return nullptr;
}

int xport_uart_gpio_get_handle(xport_connection_t* conn) {
    uart_gpio_t* g = line_of(conn);
    if (g->event_fd >= 0) return g->event_fd;
    g->event_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // The level the handle starts from is read here, not when the poller first runs: a
    // change between the two (a loaded host starts threads late) is then still an event.
    g->last.store(read_line(g));
    if (g->event_fd < 0 || pthread_create(&g->thread, nullptr, uart_gpio_poll, g) != 0) {
        if (g->event_fd >= 0) close(g->event_fd);
        g->event_fd = -1;
        log_uni_text_stated_source_util(LAL_LOG_EMERG, "Unable to start UART GPIO poller");
        return 0;
    }
    return g->event_fd;
}

void xport_uart_gpio_close(xport_connection_t* conn) {
    uart_gpio_t* g = line_of(conn);
    if (g->event_fd < 0) return;
    g->stop.store(true);
    // Joined before the descriptor closes, so the poller never writes to a reused number.
    pthread_join(g->thread, nullptr);
    close(g->event_fd);
    g->event_fd = -1;
}

void xport_uart_gpio_destroy(xport_connection_t* conn) {
    uart_gpio_t* g = line_of(conn);
    g->~uart_gpio_t();
    ExFree(g);
}

}  // namespace

extern "C" {

int uart_line_to_hwline(int line) {
    switch (line) {
        case LAL_UART_LINE_DTR: return TIOCM_DTR;
        case LAL_UART_LINE_RTS: return TIOCM_RTS;
        case LAL_UART_LINE_CTS: return TIOCM_CTS;
        default:
            errno = EINVAL;
            xport_device_error("uart_line_to_hwline");
            return -1;
    }
}

xport_connection_t* xport_uart_get_GPIO(xport_connection_t* uart, int line, bool input) {
    if (!uart || !uart->ops.get_handle) return nullptr;
    const int bit = uart_line_to_hwline(line);
    if (bit < 0) return nullptr;
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Creating UART GPIO XPORT: ctrl line %d [hwline %08x]", line, bit);
    auto* g = new (ExCalloc(sizeof(uart_gpio_t))) uart_gpio_t{};
    g->base.kind = XPORT_KIND_GPIO;
    g->uart_fd = uart->ops.get_handle(uart);
    g->bit = bit;
    g->event_fd = -1;
    if (input) {
        g->base.ops.receive = xport_uart_gpio_read;
        g->base.ops.get_handle = xport_uart_gpio_get_handle;
    } else {
        g->base.ops.send = xport_uart_gpio_write;
    }
    g->base.ops.close = xport_uart_gpio_close;
    g->base.ops.destroy = xport_uart_gpio_destroy;
    return &g->base;
}

}  // extern "C"
