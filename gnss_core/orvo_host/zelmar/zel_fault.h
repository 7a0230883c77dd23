// Fault reports and memory dumps of the Zelmar chip family: the device-error callbacks read
// the chip's fault information, report it to every user (COMMON 8/1) and save the chip's
// memories as files in the debug directory or stream them to a remote logging tool.
#pragma once

#include <stdint.h>

#include "util/posix/posix_pcie_utils.h"

extern "C" {

// Dump files.
bool memdump_enabled(void);
void get_date_str(const char* name, char* out, int count);  // out: at least 128 characters
bool is_memdump(const char* name, const char* file_name);
bool is_first_dumpfile(const char* name, const char* file_name);
int remove_old_memdump_files(const char* name);  // dump files found, deleted ones included
uint8_t zelmar_remote_memdump_enable(uint8_t flag);

// The shared-memory IPC context of a CHPP or slim-SPI device connection.
pcie_ctx_t* slim_spi_get_pcie_ctx(void);

// Device-error callbacks of the chip-family interceptors.
void zelmar_device_error(const char* text);
void T003_T004_device_error(const char* text);
void slim_spi_device_error(const char* text);

}  // extern "C"
