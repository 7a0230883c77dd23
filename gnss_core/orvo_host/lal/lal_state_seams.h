// The state machine's calls into the code loads (chip family, SPI and UART), the CP monitor,
// fault dumps, the patch's chip configuration and the logging setup: one small function each
// in lal_state_seams.cc, so lal_state.cc names only these and tests can follow the calls.
#pragma once

#include <stdint.h>

struct lal_chipcfg_t;

extern "C" {

// Chip-family load on a chip-driver, CHPP or slim-SPI link; true when the firmware runs.
bool lal_state_zelmar_codeload(bool factory_reset, bool first_codeload);
// Build the list and start a boot-loader protocol, after the previous run's thread has left.
void lal_state_spi_codeload(void);
void lal_state_uart_codeload(void);
// spi_codeload_abort and uart_codeload_abort: each run stops and its thread has left.
void lal_state_codeload_abort(void);
// A device message during CODELOAD, for the boot-loader protocol of the connection kind.
void lal_state_codeload_rx(int connection_kind, const void* data, uint32_t length, unsigned proto, uint16_t msgid);
bool lal_state_start_cp_monitor(void);
void lal_state_process_fault(void);  // MEM_DUMP: read the chip's fault data
// The chip configuration carried by the first patch (generated when the patch has none).
void lal_state_chipcfg_from_patch(const char* chip_type, lal_chipcfg_t* block, int device_type);
void lal_state_start_logging(int interceptors_result);  // the logging setup (result unused)
void lal_state_orvologger_debug(int on);

}  // extern "C"
