// Device control lines. Each output line keeps the value last written to it, so reading
// chip-wake never answers what was written to reset.
#include "lal/lal_devctl.h"

#include <errno.h>
#include <string.h>

#include <atomic>

#include "config/lal_config.h"
#include "util/log/lal_log.h"
#include "util/posix/posix_sel_abortable.h"
#include "util/time_util.h"
#include "util/xport/xport_device.h"

namespace {

const char* const kLineNames[LAL_LINES] = {"reset", "chipwake", "hostwake", "control"};

// A zeroed devctl_t is the closed state: not enabled, no handles, no selector. close_lines resets
// everything with one such assignment, so a new field must mean "closed" when it is zero.
struct devctl_t {
    bool enabled;
    // The control line has no slot here, so index 3 would run past the end; line_handle sends it
    // to `uart` instead.
    xport_connection_t* lines[LAL_LINES - 1];  // reset, chip-wake, host-wake
    xport_t* uart;                             // line 3: the UART control connection
    bool inverted[LAL_LINES];
    uint32_t toggle_ms[LAL_LINES];
    bool last[LAL_LINES];  // value last written, per output line
    bool bb_response;
    select_abortable_t* sel;
};

devctl_t g_ctl;
// The lines open with the chip transports' GPIO and modem-line connections.
xport_connection_t* open_gpio(const char* path, bool input) { return XPORT_CreateGPIO(path, input); }
xport_connection_t* open_uart_line(xport_connection_t* uart, int line, bool input) {
    return xport_uart_get_GPIO(uart, line, input);
}
constexpr lal_devctl_openers_t kLibraryOpeners = {open_gpio, open_uart_line};
// Holds the pointer and not a copy, so a table given to lal_devctl_set_openers must outlive its
// use by a later lal_devctl_create.
std::atomic<const lal_devctl_openers_t*> g_openers{&kLibraryOpeners};

void line_error(const char* who) {
    // Taken first, because the logging call may change errno.
    const int error = errno;
    log_uni_text_stated_source_util(LAL_LOG_ERR, "ERR: %s [errno: %d:%s]", who, error, strerror(error));
}

// Also cleans up after a half-finished open: null entries are skipped. The closing assignment
// clears `enabled`, the inversion flags and the remembered values too, so a later open starts from
// false on each line.
void close_lines(bool log) {
    for (int i = 0; i < LAL_LINES - 1; i++) {
        xport_connection_t* c = g_ctl.lines[i];
        if (!c) continue;
        if (c->ops.close) c->ops.close(c);
        if (c->ops.destroy) c->ops.destroy(c);
        g_ctl.lines[i] = nullptr;
        if (log) log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Done closing line %d", i);
    }
    // Destroyed after the lines, since on a UART port they were obtained from this connection.
    if (g_ctl.uart) {
        XPORT_Destroy(g_ctl.uart);
        g_ctl.uart = nullptr;
        if (log) log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Done closing line %d", LAL_LINE_CONTROL);
    }
    if (g_ctl.sel) select_abortable_destroy(g_ctl.sel);
    g_ctl = devctl_t{};
}

xport_connection_t* line_handle(int line) {
    if (line < 0 || line >= LAL_LINES) return nullptr;
    if (line == LAL_LINE_CONTROL) return XPORT_GetXPortConnection(g_ctl.uart);
    return g_ctl.lines[line];
}

// On false, whatever was opened stays in g_ctl for the caller to release with close_lines. A line
// the opener returns as null does not fail the open here, unlike in open_gpio_lines; using that
// line later logs an error.
bool open_uart_lines(const lal_port_config_t* port) {
    const lal_devctl_openers_t* openers = g_openers.load();
    g_ctl.uart = XPORT_Create(nullptr, nullptr, port);
    if (!g_ctl.uart || !openers || !openers->uart_get_gpio) return false;
    // The order must follow the line numbers (0 reset, 1 chip-wake, 2 host-wake), because `i`
    // indexes both this array and the g_ctl arrays.
    const lal_uart_line_t* lines[3] = {&port->port.uart.reset, &port->port.uart.chip_wake, &port->port.uart.host_wake};
    for (int i = 0; i < 3; i++) {
        g_ctl.inverted[i] = lines[i]->flag != 0;
        g_ctl.lines[i] = openers->uart_get_gpio(g_ctl.uart->conn, lines[i]->line, i == LAL_LINE_HOSTWAKE);
    }
    return true;
}

bool open_gpio_lines(const lal_port_config_t* port) {
    const lal_devctl_openers_t* openers = g_openers.load();
    const lal_gpio_line_t* lines[3] = {&port->port.gpio.reset, &port->port.gpio.chip_wake, &port->port.gpio.host_wake};
    for (int i = 0; i < 3; i++) {
        // An empty path means the line is not configured, and its handle stays null. A configured
        // path that cannot be opened fails the whole call.
        if (!lines[i]->path || !lines[i]->path[0]) continue;
        g_ctl.inverted[i] = lines[i]->flag != 0;
        g_ctl.lines[i] = (openers && openers->create_gpio) ? openers->create_gpio(lines[i]->path, i == LAL_LINE_HOSTWAKE) : nullptr;
        if (!g_ctl.lines[i]) return false;
    }
    return true;
}

}  // namespace

extern "C" {

void lal_devctl_set_openers(const lal_devctl_openers_t* openers) { g_openers.store(openers); }

bool lal_devctl_create(const lal_port_config_t* control_port) {
    if (!control_port) return false;
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "lal_devctl_create %d ", control_port->type);
    if (g_ctl.enabled) close_lines(false);  // opened again: the earlier lines are released first
    bool opened;
    if (control_port->type == LAL_PORT_UART) {
        opened = open_uart_lines(control_port);
    } else if (control_port->type == LAL_PORT_GPIO) {
        opened = open_gpio_lines(control_port);
    } else {
        log_uni_text_stated_source_util(LAL_LOG_NOTICE, "lal_devctl not required.");
        // Succeeds with `enabled` still false, so setting or reading a line logs an error and
        // shutdown returns at once.
        return true;
    }
    if (!opened) {
        close_lines(false);
        return false;
    }
    for (int i = 0; i < LAL_LINES; i++) g_ctl.toggle_ms[i] = LAL_LINE_TOGGLE_MS;
    g_ctl.bb_response = lal_get_host_config()->device_cfg.control_line_options[LAL_CTL_OPT_HOSTWAKE_SOURCE] == 0;
    xport_connection_t* hostwake = g_ctl.lines[LAL_LINE_HOSTWAKE];
    if (hostwake || g_ctl.bb_response) {
        g_ctl.sel = select_abortable_create();
        const int fd = (hostwake && hostwake->ops.get_handle) ? hostwake->ops.get_handle(hostwake) : -1;
        // In this mode no handle joins the selector, even if host-wake has one; the wait is ended
        // by the event lal_devctl_uart_bbresp_handler fires.
        if (g_ctl.bb_response) {
            log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Using UART BB response for hostwake");
        } else if (fd >= 0 && g_ctl.sel) {
            log_uni_text_stated_source_util(LAL_LOG_DEBUG, "XPORT natively supports select_abortable");
            select_abortable_add_handle(g_ctl.sel, fd, SELECT_ABORTABLE_READ);
        } else {
            log_uni_text_stated_source_util(LAL_LOG_WARNING, "NO HostWake or bb-response support.");
            if (g_ctl.sel) select_abortable_destroy(g_ctl.sel);
            // Without a selector lal_devctl_wait_for_hostwake reads the line once and returns that
            // answer without waiting.
            g_ctl.sel = nullptr;
        }
    }
    g_ctl.enabled = true;
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Configured lal_devctl");
    return true;
}

// `value` is the logical state; inversion is applied only to the byte sent. lal_devctl_get_line
// likewise answers in logical terms.
void lal_devctl_set_line(int line, bool value) {
    const bool known = line >= 0 && line < LAL_LINES;
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s -> %d %s", known ? kLineNames[line] : "?", value ? 1 : 0,
                                    known && g_ctl.inverted[line] ? " [actual signal inverted]" : "");
    xport_connection_t* c = g_ctl.enabled ? line_handle(line) : nullptr;
    if (!c || !c->ops.send) {
        line_error("lal_devctl_set_line");
        return;
    }
    g_ctl.last[line] = value;
    // Drops a response left from an earlier wake, which would otherwise end the next wait early.
    // It has to come before the send, or it could erase the answer to this very wake.
    if (g_ctl.bb_response && line == LAL_LINE_CHIPWAKE && value && g_ctl.sel) select_abortable_event_clear(g_ctl.sel);
    // On an inverted line true goes out as 0 and false as 1; on a normal line the value is
    // unchanged.
    const uint8_t byte = (value != g_ctl.inverted[line]) ? 1 : 0;
    if (c->ops.send(c, &byte, 1) != 1) line_error("lal_devctl_set_line");
}

// Blocks the caller for the hold time and leaves the line at logical false.
void lal_devctl_toggle_line(int line) {
    lal_devctl_set_line(line, true);
    ThreadSleep(line >= 0 && line < LAL_LINES && g_ctl.toggle_ms[line] ? g_ctl.toggle_ms[line] : LAL_LINE_TOGGLE_MS);
    lal_devctl_set_line(line, false);
}

// Output lines answer from the remembered value without touching the device; only host-wake is
// read. False can also mean that the read failed.
bool lal_devctl_get_line(int line) {
    if (!g_ctl.enabled || line < 0 || line >= LAL_LINES) {
        line_error("lal_devctl_get_line");
        return false;
    }
    if (line != LAL_LINE_HOSTWAKE) return g_ctl.last[line];
    xport_connection_t* c = g_ctl.lines[LAL_LINE_HOSTWAKE];
    uint8_t byte = 0;
    if (!c || !c->ops.receive || c->ops.receive(c, &byte, 1) != 1) {
        line_error("lal_devctl_get_line");
        return false;
    }
    // A line reads as a level byte (0/1) or a value-file character ('0'/'1').
    const bool level = byte != 0 && byte != '0';
    // For example, '0' read from an inverted line gives level false and so returns true.
    return level != g_ctl.inverted[LAL_LINE_HOSTWAKE];
}

bool lal_devctl_wait_for_hostwake(int timeout_ms) {
    bool awake = g_ctl.bb_response ? false : lal_devctl_get_line(LAL_LINE_HOSTWAKE);
    // The whole wait is bounded by the time-out: a GPIO value file polls readable at any
    // level, so waiting the full time again after each wake-up would never end while the
    // line stays low. A zero time-out means "no limit" to the select, so it waits 1 ms.
    const int64_t deadline = getSystemActiveTimeMS() + (timeout_ms > 0 ? timeout_ms : 1);
    while (!awake && g_ctl.sel) {
        // Recomputed on each pass: with a 200 ms limit and a wake-up after 50 ms that finds the
        // line low, the next wait gets at most 150 ms.
        const int64_t left = deadline - getSystemActiveTimeMS();
        if (left <= 0) break;
        const int rc = select_abortable_wait(g_ctl.sel, static_cast<int>(left));
        if (rc < 0) break;  // timeout, abort or error
        awake = g_ctl.bb_response ? true : lal_devctl_get_line(LAL_LINE_HOSTWAKE);
        if (!awake) ThreadSleep(1);  // a handle that stays readable must not spin
    }
    return awake;
}

// Chip messages of all kinds may arrive here; only protocol 0, message 6 with a first word of zero
// counts as the wake response.
void lal_devctl_uart_bbresp_handler(const void* message, uint32_t length, unsigned proto, uint16_t msgid) {
    if (!g_ctl.bb_response || !g_ctl.sel || proto != 0 || msgid != 6 || !message || length < 4) return;
    uint32_t first;
    // Copied rather than read through a cast, as the payload need not be aligned for a 32-bit
    // load.
    memcpy(&first, message, sizeof first);
    if (first == 0) select_abortable_event_fire(g_ctl.sel);
}

void lal_devctl_shutdown(void) {
    if (!g_ctl.enabled) return;
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Shutting down lal_devctl");
    // Must precede close_lines, which drops the handle and `enabled` that lal_devctl_set_line
    // needs. The chip is left with reset asserted.
    lal_devctl_set_line(LAL_LINE_RESET, true);
    close_lines(true);
}

}  // extern "C"
