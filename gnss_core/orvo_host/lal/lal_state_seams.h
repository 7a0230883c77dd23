// The state machine's calls into parts of the library that come later (chip-family, SPI and
// UART code load, the CP monitor, fault dumps, the patch's chip configuration, the logging
// setup). Each is one small function in lal_state_seams.cc that the later code replaces;
// until then the code loads fail with "Codeload failed" and the rest take the fallback
// named beside them.
#pragma once

#include <stdint.h>

struct lal_chipcfg_t;

extern "C" {

// Chip-family load on a chip-driver, CHPP or slim-SPI link; true when the firmware runs.
bool lal_state_zelmar_codeload(bool factory_reset, bool first_codeload);
void lal_state_spi_codeload(void);   // starts the SPI boot-loader protocol
void lal_state_uart_codeload(void);  // starts the UART boot-loader protocol
void lal_state_codeload_abort(void);  // spi_codeload_abort and uart_codeload_abort
// A device message during CODELOAD, for the boot-loader protocol of the connection kind.
void lal_state_codeload_rx(int connection_kind, const void* data, uint32_t length, unsigned proto, uint16_t msgid);
bool lal_state_start_cp_monitor(void);
void lal_state_process_fault(void);  // MEM_DUMP: read the chip's fault data
// The chip configuration carried by the first patch (until then: generated).
void lal_state_chipcfg_from_patch(const char* chip_type, lal_chipcfg_t* block, int device_type);
void lal_state_start_logging(int interceptors_result);  // until then: the logger alone
void lal_state_orvologger_debug(int on);

}  // extern "C"
