// The CHPP connection (kind 11): CHPP runs on the CHPP port's SPI device, the shared-memory
// device carries the time-critical bypass frames and the io worker's reads, and the PCIe
// device is the modem's IPC node.
#pragma once

#include <stdint.h>

#include "util/posix/posix_pcie_utils.h"
#include "util/xport/lal_port_config.h"
#include "util/xport/xport.h"

#define CHPP_FLUSH_MAX_READS 100
#define CHPP_FLUSH_CHUNK 1280

extern "C" {

xport_connection_t* XPORT_CreateChpp(const lal_port_union_t* port, const xport_callbacks_t* callbacks);
// Writes CHPP link or bypass bytes to the shared-memory device of the current device
// connection: the bytes written, or -1 when none could be.
int chpp_write_shmipc_to_device(const uint8_t* data, int length);

int xport_chpp_boot_count(xport_connection_t* conn);
bool xport_chpp_load_firmware(xport_connection_t* conn, const pcie_image_t* image);
int xport_chpp_send_blc(xport_connection_t* conn, zelmar_blc_t* command);
bool xport_chpp_check_crc(xport_connection_t* conn, uint32_t cp_address, const uint8_t* data, uint32_t length);
pcie_ctx_t* xport_chpp_get_pcie_context(xport_connection_t* conn);
bool xport_chpp_loopback(xport_connection_t* conn);
bool xport_chpp_run_loopback(void);  // CHPP's loopback test on the application state

// Registers the CHPP transport for port type 9 (called once by the library's start-up).
void xport_chpp_register(void);

}  // extern "C"
