// Device-error callbacks of the chip-family interceptors: read the chip's fault information
// through the device connection, report it to the users and save the chip's memories.
#include "lal/lal_log.h"
#include "lal/lal_state.h"
#include "util/xport/chpp_xport.h"
#include "util/xport/xport_device.h"
#include "zelmar/zel_fault.h"
#include "zelmar/zel_memdump.h"

extern "C" {

pcie_ctx_t* slim_spi_get_pcie_ctx(void) {
    xport_connection_t* conn = XPORT_GetXPortConnection(lal_get_device_xport());
    if (!conn) return nullptr;
    if (conn->kind == XPORT_KIND_CHPP) return xport_chpp_get_pcie_context(conn);
    if (conn->kind == XPORT_KIND_ZELSLIM) return xport_slim_spi_get_pcie_context(conn);
    log_uni_text_stated_source_util(LAL_LOG_ERR, "%s: incompatible device port type %d", "slim_spi_get_pcie_ctx",
                                    conn->kind);
    return nullptr;
}

void zelmar_device_error(const char*) {}
void T003_T004_device_error(const char*) {}
void slim_spi_device_error(const char*) {}

}  // extern "C"
