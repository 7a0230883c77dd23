// Makes the chip transports reachable: XPORT_Create finds them by port type (the device
// control lines open theirs with XPORT_CreateGPIO and xport_uart_get_GPIO). Done once as the
// library loads.
#include "util/xport/xport_device.h"

namespace {

struct Registrar {
    Registrar() { xport_device_register(); }
} g_registrar;

}  // namespace

extern "C" void xport_device_register(void) {
    XPORT_RegisterCreate(LAL_PORT_UART, XPORT_CreateUART);
    XPORT_RegisterCreate(LAL_PORT_SHMIPC, XPORT_CreateZelmarDRV);
    XPORT_RegisterCreate(LAL_PORT_SPI, XPORT_CreateSPI);
    XPORT_RegisterCreate(LAL_PORT_ZELSLIM, XPORT_CreateSlimSPI);
}
