// The CP monitor: a thread watching the modem's boot node for the hang-up that marks a CP
// crash, which it turns into a crash signal on the device connection's IPC context.
#pragma once

#include <stdint.h>

#include <atomic>

struct xport_connection_t;
struct pcie_ctx_t;

#define LAL_MODEM_BOOT_NODE "/dev/modem_boot0"
#define LAL_MODEM_STATE_IOCTL 0x6F27u
#define LAL_MODEM_STATE_ONLINE 4

extern "C" {

extern std::atomic<uint8_t> lal_use_cp_monitor;  // 1 while the monitor watches

bool lal_start_cp_monitor(void);
bool lal_check_modem(void);
void pcie_signal_cp_crash_ex(void);
void get_last_cp_crash_time_usec(uint64_t* out);
const char* modem_state_str(int state);
// Waits for the monitor thread to end (tests; it ends when its poll fails or wakes without
// a hang-up). True when it ended within timeout_ms.
bool lal_cp_monitor_join(int timeout_ms);

// The IPC context of a shared-memory connection (CHPP, slim SPI), or null for other kinds.
// Each shared-memory transport registers the getter of its connection kind.
typedef pcie_ctx_t* (*xport_pcie_context_fn)(xport_connection_t* conn);
void xport_set_pcie_context_getter(int kind, xport_pcie_context_fn getter);
pcie_ctx_t* xport_pcie_context(xport_connection_t* conn);

}  // extern "C"
