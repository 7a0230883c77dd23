// The chip's control lines (0 reset, 1 chip-wake, 2 host-wake as input, 3 the UART control
// connection) and the wake-signal handshake of a UART link; the tracker entry points.
#pragma once

#include <stdint.h>

#include "lal/lal_port_config.h"
#include "util/xport/xport.h"

#define LAL_LINE_RESET 0
#define LAL_LINE_CHIPWAKE 1
#define LAL_LINE_HOSTWAKE 2
#define LAL_LINE_CONTROL 3
#define LAL_LINES 4
#define LAL_LINE_TOGGLE_MS 100

// Control-line options of the host configuration (lal_device_config_t.control_line_options).
#define LAL_CTL_OPT_HOSTWAKE_SOURCE 0   // set: host-wake is a line; clear: the chip's baseband response
#define LAL_CTL_OPT_WAKESIG 1           // the wake-signal handshake on a UART data port
#define LAL_CTL_OPT_HOSTWAKE_TIMEOUT 2  // seconds to wait for host-wake
#define LAL_CTL_OPT_CHIPWAKE_HOLD 3     // chip-wake hold time in milliseconds after a write

extern "C" {

// How the lines are opened: the device transports register theirs as the library loads
// (util/xport/device_register.cc); with none set (tests may clear them) a control port of
// those types cannot be opened.
struct lal_devctl_openers_t {
    xport_connection_t* (*create_gpio)(const char* path, bool input);
    xport_connection_t* (*uart_get_gpio)(xport_connection_t* uart, int line, bool input);
};
void lal_devctl_set_openers(const lal_devctl_openers_t* openers);  // null: none

bool lal_devctl_create(const lal_port_config_t* control_port);
void lal_devctl_set_line(int line, bool value);
void lal_devctl_toggle_line(int line);
bool lal_devctl_get_line(int line);
bool lal_devctl_wait_for_hostwake(int timeout_ms);
void lal_devctl_uart_bbresp_handler(const void* message, uint32_t length, unsigned proto, uint16_t msgid);
void lal_devctl_shutdown(void);

bool lal_wakesig_enable(bool on);
bool lal_wakesig_before_tx(void);
void lal_wakesig_after_tx(void);

int lal_tracker_enabled(void);
void lal_tracker_init(void);
void lal_tracker_shutdown(void);
void KaxoLib_NavOutput(void);

}  // extern "C"
