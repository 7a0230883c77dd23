// The LAL host configuration: which device the library drives, through which ports, which
// patches and chip configuration block it loads, which user ports it serves and which chip
// debug settings it sends. One process-wide record, filled from the configuration database
// by read_config at every HAL open (before the LAL threads start) and read by the rest of
// the LAL afterwards.
#pragma once

#include "config/lal_chipcfg.h"
#include "util/xport/lal_port_config.h"

#include <stdint.h>

#define LAL_MAX_PATCHES 32
#define LAL_MAX_USER_PORTS 32
#define LAL_DEBUG_BYTES 52
#define LAL_DEBUG_FILTER1_FIRST 1   // bytes 1..26
#define LAL_DEBUG_FILTER1_LAST 26
#define LAL_DEBUG_FILTER2_FIRST 27  // bytes 27..51
#define LAL_DEBUG_FILTER2_LAST 51
#define LAL_CHIP_TYPE_TEXT_SIZE 8   // at most 7 characters and the terminator
#define LAL_WAKELOCK_NAME_SIZE 64
#define LAL_CONTROL_LINE_OPTIONS 4

// Control-line options of the host configuration (lal_device_config_t.control_line_options).
#define LAL_CTL_OPT_HOSTWAKE_SOURCE 0   // set: host-wake is a line; clear: the chip's baseband response
#define LAL_CTL_OPT_WAKESIG 1           // the wake-signal handshake on a UART data port
#define LAL_CTL_OPT_HOSTWAKE_TIMEOUT 2  // seconds to wait for host-wake
#define LAL_CTL_OPT_CHIPWAKE_HOLD 3     // chip-wake hold time in milliseconds after a write

#define LAL_CONFIG_TEXT_POOL 16384
#define LAL_DEFAULT_CHIPCFG_ADDRESS 0x200004u
#define LAL_DEVICE_TYPE_DAEMON 1

// gnss_start_options bit that suppresses the patch list.
#define LAL_START_OPTION_NO_PATCHES 0x2

extern "C" {

struct lal_patch_entry_t {
    uint32_t address;
    const char* file;  // in the text pool; null: none
};

struct lal_device_config_t {
    int32_t type;  // 1: the GNSS daemon over a socket; chip types otherwise
    lal_port_config_t data_port;
    lal_port_config_t control_port;
    uint8_t control_line_options[LAL_CONTROL_LINE_OPTIONS];  // read by the device control, never set here
    lal_patch_entry_t patches[LAL_MAX_PATCHES];
    int32_t num_patches;
    int32_t gnss_start_options;
    int32_t gnss_device_locations_entry;
    lal_chipcfg_t chipcfg;
    uint32_t gnss_device_locations_chipcfg;
    int32_t gnss_device_patch_location;
    uint32_t rf_chip_id;
    char chip_type[LAL_CHIP_TYPE_TEXT_SIZE];
};

struct lal_user_config_t {
    lal_port_config_t ports[LAL_MAX_USER_PORTS];
    int32_t num_ports;
};

// Texts the port and patch records point at. Refilled by every read_config; texts are kept
// once each, so the pool also holds a configuration with many repeated names.
struct lal_config_text_pool_t {
    uint32_t used;
    char bytes[LAL_CONFIG_TEXT_POOL];
};

struct lal_host_config_t {
    char wakelock_name[LAL_WAKELOCK_NAME_SIZE];
    lal_device_config_t device_cfg;
    lal_user_config_t user_config;
    uint8_t debug_syslog;
    uint8_t debug_console;
    uint8_t file_logging_active;  // owned by the logging interceptor
    uint8_t debug_settings_given;
    uint8_t debug_bytes[LAL_DEBUG_BYTES];
    lal_config_text_pool_t texts;
};

// The record, zero-filled on first use.
lal_host_config_t* lal_get_host_config(void);
// Fills the record from `path` (defaults first); the result is the file read's: 1 when read.
int read_config(const char* path);
void read_lal_config(void);
// The carrier variant of `path` when the carrier properties select one and it exists.
const char* check_for_custom_configfile(const char* path);
int getUartControlLine(const char* name);  // 0 "dtr" (and anything unknown), 1 "rts", 2 "cts"

// A copy of `text` in the record's text pool (an equal text already kept is reused); "" when
// the pool is full, after a log line. Null gives null.
const char* lal_config_keep_text(lal_host_config_t* config, const char* text);

}  // extern "C"
