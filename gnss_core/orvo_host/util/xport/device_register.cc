// Makes the chip transports reachable: XPORT_Create finds them by port type and the device
// control opens its lines with them. Done once as the library loads.
#include "lal/lal_devctl.h"
#include "util/xport/xport_device.h"

namespace {

xport_connection_t* open_gpio(const char* path, bool input) { return XPORT_CreateGPIO(path, input); }
xport_connection_t* open_uart_line(xport_connection_t* uart, int line, bool input) {
    return xport_uart_get_GPIO(uart, line, input);
}

const lal_devctl_openers_t kOpeners = {open_gpio, open_uart_line};

struct Registrar {
    Registrar() { xport_device_register(); }
} g_registrar;

}  // namespace

extern "C" void xport_device_register(void) {
    XPORT_RegisterCreate(LAL_PORT_UART, XPORT_CreateUART);
    XPORT_RegisterCreate(LAL_PORT_SHMIPC, XPORT_CreateZelmarDRV);
    XPORT_RegisterCreate(LAL_PORT_SPI, XPORT_CreateSPI);
    XPORT_RegisterCreate(LAL_PORT_ZELSLIM, XPORT_CreateSlimSPI);
    lal_devctl_set_openers(&kOpeners);
}
