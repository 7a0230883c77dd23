#include "lal/lal_state_seams.h"

#include "codeload/lal_codeload.h"
#include "codeload/lal_codeload_protocol.h"
#include "util/xport/xport.h"

extern "C" {

bool lal_state_zelmar_codeload(bool factory_reset, bool first_codeload) {
    lal_codeload_init();
    const bool loaded = zelmar_codeload(factory_reset, first_codeload);
    lal_codeload_shutdown();
    return loaded;
}

// Each boot-loader load first ends the previous run (waiting for its thread to leave), so the
// list is rebuilt with no walker left.
void lal_state_spi_codeload(void) {
    spi_codeload_abort();
    lal_codeload_init();
    lal_codeload_apm();
    lal_codeload_load(true, true);
    lal_codeload_chub();
    spi_codeload_start();
}

// The list is built for a UART link as for SPI (the protocol sends whatever it holds) and
// freed by the protocol after its verdict.
void lal_state_uart_codeload(void) {
    uart_codeload_abort();
    lal_codeload_init();
    lal_codeload_load(true, true);
    uart_codeload_start();
}

// Both protocols stop, their threads gone, before UNUSABLE closes the device.
void lal_state_codeload_abort(void) {
    spi_codeload_abort();
    uart_codeload_abort();
}

void lal_state_codeload_rx(int connection_kind, const void* data, uint32_t length, unsigned proto, uint16_t msgid) {
    if (connection_kind == XPORT_KIND_SPI) spi_codeload_rx(data, length, proto, msgid);
    if (connection_kind == XPORT_KIND_UART) uart_codeload_rx(data, length, proto, msgid);
}

}  // extern "C"
