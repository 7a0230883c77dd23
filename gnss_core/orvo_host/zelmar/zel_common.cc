// Boot-loader commands on the Zelmar family's device connections. Each call takes the
// device connection as it is at that moment and relies on the transport's own locking:
// these functions run on the state thread (interceptors) and on outside callers' threads.
#include "zelmar/zel_common.h"

#include "chpp/chpp_xport.h"
#include "util/host/lal_host_services.h"
#include "util/log/lal_log.h"
#include "util/posix/posix_pcie_utils.h"
#include "util/xport/xport_device.h"
#include "zelmar/zel_fault.h"

namespace {

// Carries boot-loader commands to the chip over whichever transport the device connection uses.
// getZelmarCon fetches the connection and turns away other kinds, send_blc_on packs the command
// into a local block and returns its result field, and peek and poke are fixed commands on top of
// zelmar_send_blc. Reset and scan dump act on the connection directly and then change the host's
// state to LAL_STATE_UNUSABLE.
constexpr uint16_t kBlcReadWord = 5;
constexpr uint16_t kBlcWriteWord = 6;

// The command on the connection's transport; the result word stays 0 when the transport
// fails, as the chip never answered.
int32_t send_blc_on(xport_connection_t* conn, uint16_t command, uint16_t flags, uint32_t value1, uint32_t value2) {
    // The block takes flags before command, the reverse of the parameter order; both are uint16_t,
    // so a swap would compile without a word.
    zelmar_blc_t blc = {flags, command, value1, value2, 0};
    switch (conn->kind) {
        case XPORT_KIND_ZELMAR_DRV:
            xport_zeldrv_send_blc(conn, &blc);
            break;
        case XPORT_KIND_CHPP:
            xport_chpp_send_blc(conn, &blc);
            break;
        case XPORT_KIND_ZELSLIM:
            xport_slim_spi_send_blc(conn, &blc);
            break;
        // Callers pass connections accepted by getZelmarCon, so this is not reached from them;
        // another kind would send nothing and return 0.
        default:
            break;
    }
    return static_cast<int32_t>(blc.result);
}

bool shared_memory_kind(int kind) { return kind == XPORT_KIND_CHPP || kind == XPORT_KIND_ZELSLIM; }

}  // namespace

extern "C" {

xport_connection_t* getZelmarCon(void) {
    xport_connection_t* conn = XPORT_GetXPortConnection(lal_host_services()->device_xport());
    if (!conn) return nullptr;
    if (conn->kind == XPORT_KIND_ZELMAR_DRV || shared_memory_kind(conn->kind)) return conn;
    log_uni_text_stated_source_util(LAL_LOG_ERR,
                                    "ZEL Common interceptor : Zelmar interceptor inserted on a non compatible device "
                                    "driver (type=%d)",
                                    conn->kind);
    return nullptr;
}

int32_t zelmar_send_blc(uint16_t command, uint16_t flags, uint32_t value1, uint32_t value2) {
    xport_connection_t* conn = getZelmarCon();
    if (!conn) return -1;
    log_uni_text_stated_source_util(LAL_LOG_INFO, "%s xport_type: %d", "zelmar_send_blc", conn->kind);
    return send_blc_on(conn, command, flags, value1, value2);
}

// Same path as zelmar_send_blc without its log line. The connection's kind picks the transport, so
// a chip-driver connection is served here too.
int32_t slim_spi_send_blc(uint16_t command, uint16_t flags, uint32_t value1, uint32_t value2) {
    xport_connection_t* conn = getZelmarCon();
    return conn ? send_blc_on(conn, command, flags, value1, value2) : -1;
}

// The address travels in value1, value2 is left 0, and the word read comes back as the command's
// result.
int32_t zelmar_peek(uint32_t address) { return zelmar_send_blc(kBlcReadWord, 0, address, 0); }

int32_t zelmar_poke(uint32_t address, uint32_t value) { return zelmar_send_blc(kBlcWriteWord, 0, address, value); }

void zelmar_reset(void) {
    xport_connection_t* conn = getZelmarCon();
    if (!conn) return;
    log_uni_text_stated_source_util(LAL_LOG_INFO, "%s xport_type: %d", "zelmar_reset", conn->kind);
    // The shared-memory kinds are rebooted through their PCIe context instead. Without a context
    // no reboot is issued, but the state below still changes.
    if (conn->kind == XPORT_KIND_ZELMAR_DRV) {
        xport_zeldrv_assert_reset(conn);
    } else if (pcie_ctx_t* ctx = slim_spi_get_pcie_ctx()) {
        pcie_reboot(ctx);
    }
    lal_host_services()->change_state(LAL_STATE_UNUSABLE);
}

void zelmar_scandump(void) {
    xport_connection_t* conn = getZelmarCon();
    if (!conn) return;
    log_uni_text_stated_source_util(LAL_LOG_INFO, "%s xport_type: %d", "zelmar_scandump", conn->kind);
    if (conn->kind == XPORT_KIND_ZELMAR_DRV)
        xport_zeldrv_scandump(conn);
    else
        log_uni_text_stated_source_util(LAL_LOG_INFO, "%s not available for xport_type: %d", "zelmar_scandump",
                                        conn->kind);
    // Runs for each accepted kind, also when the scan dump was only logged as not available.
    lal_host_services()->change_state(LAL_STATE_UNUSABLE);
}

}  // extern "C"
