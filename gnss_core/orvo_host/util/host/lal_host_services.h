// The host services: what the folders below the LAL (util/, chpp/, zelmar/, interceptors/)
// ask of it. The LAL installs its table once as the library loads, before any thread of the
// library runs; until then every service answers "nothing done" (0, false, null). The folders
// below call these entries instead of including the LAL's headers, so every include points
// down. Each entry is the LAL function named beside it.
#pragma once

#include <stdint.h>

#include "util/host/lal_opstate.h"
#include "util/host/lal_router_records.h"

// The LAL states (lal/lal_state.h), as change_state and state_current name them.
#define LAL_STATE_FACTORY_RESET 0
#define LAL_STATE_UNUSABLE 1
#define LAL_STATE_CODELOAD 2
#define LAL_STATE_OPERATIONAL 3
#define LAL_STATE_FAULT 4
#define LAL_STATE_MEM_DUMP 5
#define LAL_STATE_NONE 6  // no change pending

// The device control lines (lal/lal_devctl.h), as set_line names them.
#define LAL_LINE_RESET 0
#define LAL_LINE_CHIPWAKE 1
#define LAL_LINE_HOSTWAKE 2
#define LAL_LINE_CONTROL 3

struct xport_t;
struct lal_filter_t;
struct lal_registered_user_t;
struct lal_port_config_t;

extern "C" {

typedef void (*lal_host_timer_cb_t)(int argument);

struct lal_host_services_t {
    // State requests (lal/lal_state.h).
    void (*change_state)(int state);                // lal_change_state
    int (*state_current)(void);                     // lal_state_current
    xport_t* (*device_xport)(void);                 // lal_get_device_xport
    const char* (*version_text)(void);              // lal_version_text
    const char* (*source_revision)(void);           // lal_source_revision
    void (*state_operational)(void);                // lal_state_operational
    // Router sends and users (lal/lal_router.h).
    int (*send_betp)(const void* data, int length, unsigned proto, uint16_t msgid);             // LAL_SendBETP
    int (*send_to_device)(const void* data, int length, unsigned proto, uint16_t msgid);        // lal_SendBETPToDevice
    int (*send_to_users)(const void* data, int length, unsigned proto, uint16_t msgid);         // lal_SendBETPToUsers
    int (*send_to_users_ex)(const void* data, int length, unsigned proto, uint16_t msgid, xport_t* source,
                            int32_t sequence);                                                  // lal_SendBETPToUsersEx
    lal_registered_user_t* (*register_user)(const lal_registration_t* registration, lal_filter_t* filter);  // LAL_Register
    int (*add_interceptor)(lal_chip_interceptor_t* interceptor);                 // lal_router_add_chip_interceptor
    void (*remove_interceptor)(lal_chip_interceptor_t* interceptor);             // lal_router_remove_chip_interceptor
    const lal_chip_interceptor_t* (*interceptor_at)(uint32_t index);             // lal_router_interceptor_at
    tBETP_COMMON_OPSTATE_tag* (*device_opstate)(void);                           // lal_Get_Device_Opstate
    void (*router_opstate)(bool enabled);                                        // lal_router_opstate
    uint8_t (*chip_type)(void);                                                  // LAL_GetChipType
    void (*flush_user_xports)(void);                                             // flush_user_xports
    // A code-load frame (up to the whole 16-bit payload) encoded with the device link's check
    // mode onto the device queue under the code-load limit: betp_encode_and_send_large with
    // lal_router_tx_queue_codeload. Answers the encoding result.
    int (*send_codeload)(unsigned proto, const void* data, uint32_t length, uint16_t msgid, unsigned direction);
    // Device errors.
    void (*device_error)(const char* text);                                      // lal_device_error
    // Timers (lal/lal_timer.h).
    int (*timer_add)(unsigned delay_ms, lal_host_timer_cb_t callback, int argument);  // LAL_Timer_Add
    bool (*timer_reschedule)(int id, unsigned delay_ms);                              // LAL_Timer_Reschedule
    void (*timer_remove)(int id);                                                     // LAL_Timer_Remove
    // Configuration reads (config/lal_config.h, config/lal_chip_types.h).
    int (*device_type)(void);                          // lal_get_host_config()->device_cfg.type
    bool (*check_boot_count_for_power_on)(int type);   // check_boot_count_for_power_on
    // Logging setup (lal/lal_logging.h).
    int (*init_file_writer)(void);                     // lal_init_file_writer
    void (*close_file_writer)(void);                   // lal_close_file_writer
    void (*orvologger_debug)(int enable);              // lal_orvologger_debug
    // Control lines (lal/lal_devctl.h).
    void (*uart_bbresp)(const void* message, uint32_t length, unsigned proto, uint16_t msgid);  // lal_devctl_uart_bbresp_handler
    void (*set_line)(int line, bool value);            // lal_devctl_set_line
    bool (*wakesig_enable)(bool on);                   // lal_wakesig_enable
};

// The installed table (never null). Not exported.
__attribute__((visibility("hidden"))) const lal_host_services_t* lal_host_services(void);
// Installs the LAL's table (null: the "nothing done" table). Not exported.
__attribute__((visibility("hidden"))) void lal_host_services_install(const lal_host_services_t* services);

}  // extern "C"
