// The LAL state machine and its one state thread. The thread owns the device connection:
// it connects (and, for chip transports, loads firmware) in CODELOAD, serves traffic in
// OPERATIONAL and falls back to UNUSABLE on any device error, from where timers retry.
#pragma once

#include <stdint.h>

#include "betp/betp_helper.h"
#include "util/host/lal_host_services.h"
#include "util/xport/xport.h"

// The states LAL_STATE_FACTORY_RESET .. LAL_STATE_NONE: util/host/lal_host_services.h.

#define LAL_START_OPTION_EXIT_AFTER_CODELOAD 0x1
#define LAL_START_OPTION_SKIP_CODELOAD 0x2
#define LAL_START_OPTION_ALWAYS_FACTORY_RESET 0x4

#define LAL_WAKELOCK_REASON_DEVICE 2
#define LAL_MEMORY_LIMIT_KB 0x80000  // 512 MiB resident
#define LAL_MEMORY_CHECK_PERIOD_MS 60001
#define LAL_RETRY_DELAY_MS 1000
#define LAL_VERIFY_DELAY_MS 1500

struct lal_chipcfg_t;

extern "C" {

bool LAL_Start(bool wait_for_device_opstate);
void LAL_StartCompleted(void);
void LAL_Init_Device_Filters(void);

// Takes the request when it equals the current state or is lower than the pending one.
void lal_change_state(int state);
void lal_state_operation_pending(void);
int lal_state_current(void);
int lal_state_pending(void);
const char* lal_state_name(int state);
xport_t* lal_get_device_xport(void);
void lal_state_operational(void);
lal_chipcfg_t* lal_chip_cfg_ptr(void);

// Callback of the device stream reader (extra: the frame's sequence number).
int lal_device_rx_betp(const void* data, uint32_t length, unsigned proto, uint16_t msgid, intptr_t sequence);

int LAL_GetMemorySizeKB(void);
void lal_check_memory_size(void);
// The chip information file; returns true when written (or when none is due).
bool lal_device_type_write(void);

// One pass of the state thread's loop body after a wake-up (transition, router, memory).
void lal_state_handle_transition(void);

}  // extern "C"
