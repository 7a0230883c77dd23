// The chip's control lines (0 reset, 1 chip-wake, 2 host-wake as input, 3 the UART control
// connection) and the wake-signal handshake of a UART link; the tracker entry points.
#pragma once

#include <stdint.h>

#include "config/lal_config.h"
#include "util/host/lal_host_services.h"
#include "util/xport/lal_port_config.h"
#include "util/xport/xport.h"

// The lines LAL_LINE_RESET .. LAL_LINE_CONTROL: util/host/lal_host_services.h.
#define LAL_LINES 4
#define LAL_LINE_TOGGLE_MS 100

// The control-line options LAL_CTL_OPT_*: config/lal_config.h.

extern "C" {

// How the lines are opened: by default with the device transports' GPIO and modem-line
// connections (XPORT_CreateGPIO, xport_uart_get_GPIO); with none set (tests may clear them) a
// control port of those types cannot be opened.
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
