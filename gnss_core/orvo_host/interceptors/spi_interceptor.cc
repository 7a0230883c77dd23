// "SPI": a fault report from a running chip moves the layer to FAULT, which the state machine
// turns into a device error and, a second later, into the memory dump (spi_memdump.cc);
// the dump's chunks are taken off the way to the users here.
#include <stddef.h>
#include <string.h>

#include "codec/osp_messages.h"
#include "interceptors/family_interceptors.h"
#include "interceptors/lal_interceptor.h"
#include "util/host/lal_host_services.h"
#include "util/log/lal_log.h"

namespace {

constexpr uint16_t kFaultReportMsgid = 264;   // COMMON 8/1
constexpr uint16_t kMemdumpChunkMsgid = 642;  // BOOTLOADER 130/2
constexpr size_t kFaultTextOffset = offsetof(common_fault_report_t, text);

lal_chip_interceptor_t g_spi = {"SPI", spi_intercept_from_user, spi_intercept_from_chip, nullptr};

// Logs each ";"-separated part of the report's text on a line of its own. The text may fill
// its field without a terminator, and a report from a user may be cut short.
void log_fault_parts(const lal_rx_msg_t* item) {
    if (item->length <= kFaultTextOffset) return;
    const char* text = static_cast<const char*>(item->data) + kFaultTextOffset;
    size_t size = item->length - kFaultTextOffset;
    if (size > sizeof(common_fault_report_t::text)) size = sizeof(common_fault_report_t::text);
    const void* end = memchr(text, '\0', size);
    if (end) size = static_cast<size_t>(static_cast<const char*>(end) - text);
    for (size_t start = 0; start < size;) {
        const void* semicolon = memchr(text + start, ';', size - start);
        const size_t stop = semicolon ? static_cast<size_t>(static_cast<const char*>(semicolon) - text) : size;
        if (stop > start)
            log_uni_text_stated_source_util(LAL_LOG_EMERG, "%.*s", static_cast<int>(stop - start), text + start);
        start = stop + 1;
    }
}

void fault_report(const lal_rx_msg_t* item) {
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "SPI COMMON_FAULT_MSG ...");
    uint32_t address = 0;
    if (item->length >= sizeof address) memcpy(&address, item->data, sizeof address);
    if (lal_host_services()->state_current() != LAL_STATE_OPERATIONAL) {
        log_uni_text_stated_source_util(LAL_LOG_EMERG, "Hardfault at 0x%08x!, unexpected op_mode, skipped", address);
        return;
    }
    log_uni_text_stated_source_util(LAL_LOG_EMERG, "Hardfault at 0x%08x!", address);
    log_fault_parts(item);
    spi_memdump_restart();
    lal_host_services()->change_state(LAL_STATE_FAULT);
}

}  // namespace

extern "C" {

int initialize_spi_proto_common(void) { return lal_host_services()->add_interceptor(&g_spi); }

bool spi_intercept_from_chip(lal_rx_msg_t* item) {
    if (!item || !item->data) return false;
    if (item->proto == KAXO_PARSER_COMMON && item->msgid == kFaultReportMsgid) {
        fault_report(item);
        return false;  // the users still get the report
    }
    if (item->proto == KAXO_PARSER_BOOTLOADER && item->msgid == kMemdumpChunkMsgid)
        return spi_memdump_chunk(static_cast<const bl_memdump_chunk_t*>(item->data), item->length);
    return false;
}

}  // extern "C"
