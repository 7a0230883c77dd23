#include "lal/lal_state_seams.h"

#include "lal/lal_chipcfg.h"
#include "lal/lal_cp_monitor.h"
#include "lal/lal_log.h"
#include "lal/lal_logging.h"
#include "lal/lal_router.h"
#include "lal/lal_state.h"

extern "C" {

bool lal_state_zelmar_codeload(bool, bool) { return false; }

void lal_state_spi_codeload(void) { lal_device_error("Codeload failed"); }

void lal_state_uart_codeload(void) { lal_device_error("Codeload failed"); }

void lal_state_codeload_abort(void) {}

void lal_state_codeload_rx(int, const void*, uint32_t, unsigned, uint16_t) {}

bool lal_state_start_cp_monitor(void) { return lal_start_cp_monitor(); }

// Without the fault reader there is nothing to dump: load the chip again.
void lal_state_process_fault(void) { lal_change_state(LAL_STATE_CODELOAD); }

void lal_state_chipcfg_from_patch(const char*, lal_chipcfg_t* block, int) { lal_chipcfg_generate(block); }

void lal_state_start_logging(int) { initialize_lal_logging(); }

void lal_state_orvologger_debug(int on) { lal_orvologger_debug(on); }

}  // extern "C"
