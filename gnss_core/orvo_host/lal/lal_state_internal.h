// Shared by the state machine's files (lal_state*.cc); tests read the counters.
#pragma once

#include <stdint.h>

#include "config/lal_config.h"

extern "C" {

bool lal_open_device_port(void);
bool lal_open_control_port(void);
void lal_device_connection_lost(void* user_data);
void lal_device_disconnect(void);
void lal_state_create_device_reader(uint8_t check_mode);
int lal_state_last_errno(void);  // errno of the last failed connect or lost connection
lal_host_config_t* lal_log_version(lal_host_config_t* config);
const char* lal_version_text(void);
const char* lal_source_revision(void);

int lal_state_reset_count(void);
int lal_state_verify_timer(void);
bool lal_state_factory_reset_flag(void);

}  // extern "C"
