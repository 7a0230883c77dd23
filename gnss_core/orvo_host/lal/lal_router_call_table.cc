// The library's own table of the log sink's calls into the router (util/log/lal_router_calls.h),
// installed as the library loads.
#include "util/log/lal_router_calls.h"

#include "lal/lal_logging.h"
#include "lal/lal_router.h"
#include "lal/lal_router_internal.h"
#include "lal/lal_timer.h"
#include "zelmar/zel_fault.h"

namespace {

// The router's own functions. Each answers "not delivered" while the router is not
// initialised (they check it themselves), so a record or report made before LAL_Start or
// after shutdown touches no queue; the log sink keeps its own system-log and console lines.
int file_writer(const lal_log_record_t* record) { return lal_router_write_file_writer(record, sizeof *record); }
void device_error(const char* text) {
    if (!lal_router_initialised()) {
        lal_router_detail::report_not_ready("lal_device_error");
        return;
    }
    lal_device_error(text);
}
int start_timer(uint32_t delay_ms, void (*fn)(void*), void* arg) { return lal_timer_add_ptr(delay_ms, fn, arg) >= 0; }
// The chip's ICD hash request and debug switch are the logging setup's; the remote memory
// dump flag is the chip family's.
void remote_memdump(int on) { zelmar_remote_memdump_enable(static_cast<uint8_t>(on)); }

constexpr lal_router_calls_t kLibraryCalls = {
    LAL_SendBETP, lal_SendBETPToUsers, file_writer,          flush_user_xports, device_error,
    start_timer,  request_icd_hash,    lal_orvologger_debug, remote_memdump,
};
struct library_calls_installer_t {
    library_calls_installer_t() { lal_router_calls_install_library(&kLibraryCalls); }
} g_installer;

}  // namespace
