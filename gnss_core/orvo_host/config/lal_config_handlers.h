// The steps of read_lal_config, shared between the files that hold them.
#pragma once

#include "config/lal_config.h"

// Device data and control ports, in the order their presence keys are tried.
void lal_config_handle_ports(lal_host_config_t* config);
// User ports: the configured ones, the default "Target" and the "ISM" port.
void handle_tcp(lal_host_config_t* config);
void handle_patch(lal_host_config_t* config);
void handle_filter1(lal_host_config_t* config);
void handle_filter2(lal_host_config_t* config);
void handle_debug_enable(lal_host_config_t* config);
void handle_locations(lal_host_config_t* config);
