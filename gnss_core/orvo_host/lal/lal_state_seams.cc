#include "lal/lal_state_seams.h"

#include "interceptors/family_interceptors.h"
#include "lal/lal_chipcfg.h"
#include "lal/lal_codeload.h"
#include "lal/lal_codeload_protocol.h"
#include "lal/lal_cp_monitor.h"
#include "lal/lal_log.h"
#include "lal/lal_logging.h"
#include "lal/lal_router.h"
#include "lal/lal_state.h"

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

bool lal_state_start_cp_monitor(void) { return lal_start_cp_monitor(); }

// The SPI memory dump; it asks for a new code load when it is done or disabled.
void lal_state_process_fault(void) { spi_process_fault(); }

void lal_state_chipcfg_from_patch(const char* chip_text, lal_chipcfg_t* block, int device_type) {
    lal_codeload_get_chipcfg(chip_text, block, device_type);
}

void lal_state_start_logging(int) { initialize_lal_logging(); }

void lal_state_orvologger_debug(int on) { lal_orvologger_debug(on); }

}  // extern "C"
