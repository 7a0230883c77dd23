// The state machine's code-load steps (chip family, SPI and UART): each composes the load
// list and a protocol of codeload/ in lal_state_seams.cc, so lal_state.cc names one call per
// step.
#pragma once

#include <stdint.h>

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

}  // extern "C"
