// The LAL's table of host services (util/host/lal_host_services.h), installed as the library
// loads: before LAL_Start and before any thread of the library, so every reader sees it.
#include "util/host/lal_host_services.h"

#include "config/lal_chip_types.h"
#include "config/lal_config.h"
#include "lal/lal_devctl.h"
#include "lal/lal_logging.h"
#include "lal/lal_router.h"
#include "lal/lal_state.h"
#include "lal/lal_state_internal.h"
#include "lal/lal_timer.h"

namespace {

int device_type() { return lal_get_host_config()->device_cfg.type; }
// Binds the code-load transmit queue as the encoder's output, so callers of this service choose
// the protocol, message and direction but not the queue.
int send_codeload(unsigned proto, const void* data, uint32_t length, uint16_t msgid, unsigned direction) {
    return betp_encode_and_send_large(proto, data, length, msgid, lal_router_tx_queue_codeload, direction);
}

// Filled by position, so the entries must keep the field order of lal_host_services_t; two swapped
// entries of the same type would still compile. Being constexpr, the table is complete before any
// constructor runs.
constexpr lal_host_services_t kLalServices = {
    lal_change_state,
    lal_state_current,
    lal_get_device_xport,
    lal_version_text,
    lal_source_revision,
    lal_state_operational,
    LAL_SendBETP,
    lal_SendBETPToDevice,
    lal_SendBETPToUsers,
    lal_SendBETPToUsersEx,
    LAL_Register,
    lal_router_add_chip_interceptor,
    lal_router_remove_chip_interceptor,
    lal_router_interceptor_at,
    lal_Get_Device_Opstate,
    lal_router_opstate,
    LAL_GetChipType,
    flush_user_xports,
    send_codeload,
    lal_device_error,
    LAL_Timer_Add,
    LAL_Timer_Reschedule,
    LAL_Timer_Remove,
    device_type,
    check_boot_count_for_power_on,
    lal_init_file_writer,
    lal_close_file_writer,
    lal_orvologger_debug,
    lal_devctl_uart_bbresp_handler,
    lal_devctl_set_line,
    lal_wakesig_enable,
};

// The constructor of g_installer does the installing during static initialisation. The table has
// static storage, so the address handed over stays valid afterwards.
struct services_installer_t {
    services_installer_t() { lal_host_services_install(&kLalServices); }
} g_installer;

}  // namespace
