// Device-error callbacks of the chip-family interceptors: read the chip's fault information
// through the device connection, report it to the users (COMMON 8/1) and save the chip's
// memories. They run on the state thread and block it for the whole dump.
#include <stdlib.h>
#include <string.h>

#include "chpp/chpp_xport.h"
#include "config/lal_chip_types.h"
#include "util/config_mgr.h"
#include "util/ex_alloc.h"
#include "util/host/lal_host_services.h"
#include "util/log/lal_log.h"
#include "util/xport/xport_device.h"
#include "zelmar/zel_common.h"
#include "zelmar/zel_fault.h"
#include "zelmar/zel_memdump.h"

namespace {

// Three callbacks each fetch the fault record over their own path, report it to the users and may
// then save memory dumps. zelmar_device_error and T003_T004_device_error read through the chip
// driver, slim_spi_device_error through the PCIe context. Where zelmar_log_fault decodes the
// record, the word index it returns tells the dump code where the image information starts, and -1
// rules those dumps out. The scan dump comes last, since it changes the host's state to
// LAL_STATE_UNUSABLE.
constexpr uint32_t kFirmwareInfoAddress = 868;  // the chip configuration's firmware information
constexpr uint32_t kFirmwareInfoWords = 5;      // word 1: fault data address, word 2: its size
constexpr uint32_t kSmallBlockWords = 40;       // chip types 3 and 4
constexpr uint32_t kSmallTextBytes = 36;        // after word 0 of a software fault
constexpr uint16_t kTypeWatchdog = 9;

// The chip-driver connection of the Zelmar family (fault reads are chip-driver ioctls).
xport_connection_t* zelmar_driver() {
    xport_connection_t* conn = getZelmarCon();
    return conn && conn->kind == XPORT_KIND_ZELMAR_DRV ? conn : nullptr;
}

// Size is in bytes, and out must have room for all of it. The request block takes size before
// address, the reverse of the parameters here.
bool read_chip(xport_connection_t* conn, uint32_t address, void* out, uint32_t size) {
    codeload_image_t request = {size, address, static_cast<uint8_t*>(out)};
    return xport_zeldrv_read_firmware(conn, &request);
}

// Null words and size 0 send zelmar_log_fault down its undecoded path, so the users still get a
// report, of fault type 7 with the callback's text, when the record could not be read.
void report_unread(const char* text) {
    lal_common_fault_t report;
    zelmar_log_fault(text, nullptr, 0, &report);
}

// Reads the fault information into `buffer` (ZEL_FAULT_INFO_MAX bytes): its size, or -1
// after the failure's log line.
int64_t read_driver_fault(xport_connection_t* conn, uint8_t* buffer) {
    // A null connection is treated as a failed read, which lets the caller pass zelmar_driver's
    // result unchecked.
    int size = conn ? xport_zeldrv_read_fault(conn, buffer) : -1;
    if (size < 0) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "Failed on read fault size %d", size);
        return -1;
    }
    log_uni_text_stated_source_util(LAL_LOG_INFO, "xport_zeldrv_read_fault fault_info_size: 0x%x", size);
    uint32_t info[kFirmwareInfoWords] = {};
    // Read even when the driver has already delivered the record, so a failure here gives -1 in
    // both cases.
    if (!read_chip(conn, kFirmwareInfoAddress, info, sizeof info)) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "Failed on firmware info read from CHIP CONFIG");
        return -1;
    }
    log_uni_text_stated_source_util(LAL_LOG_INFO, "firmware info read. Fault data at 0x%x", info[1]);
    // A positive size means the record is already in buffer. With 0 it is fetched from chip memory
    // below, at the address in word 1 and with the size in word 2.
    if (size > 0) return zel_fault_size_cut("zelmar_device_error", static_cast<uint32_t>(size));
    // The size comes from the chip, so it is cut to the capacity of buffer before anything is
    // copied.
    const uint32_t data_size = zel_fault_size_cut("zelmar_device_error", info[2]);
    if (!read_chip(conn, info[1], buffer, data_size)) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "Failed on fault data read");
        return -1;
    }
    return data_size;
}

void save_fault_dumps(const uint32_t* words, uint32_t size, int location, lal_common_fault_t* report, bool remote,
                      char* prefix) {
    // The count picks the name: with 0 files found, get_date_str puts "_first_" into the prefix,
    // and later clean-ups keep files so named. With one or more found the mark is left out.
    const int count = remove_old_memdump_files(ZEL_MEMDUMP_NAME);
    get_date_str(ZEL_MEMDUMP_NAME, prefix, count);
    zelmar_save_ram_dumps(prefix, words, size, location, report, remote);
}

}  // namespace

extern "C" {

// Looks up the connection itself, because getZelmarCon also accepts the chip driver, which has no
// PCIe context here and ends in the error line.
pcie_ctx_t* slim_spi_get_pcie_ctx(void) {
    xport_connection_t* conn = XPORT_GetXPortConnection(lal_host_services()->device_xport());
    if (!conn) return nullptr;
    if (conn->kind == XPORT_KIND_CHPP) return xport_chpp_get_pcie_context(conn);
    if (conn->kind == XPORT_KIND_ZELSLIM) return xport_slim_spi_get_pcie_context(conn);
    log_uni_text_stated_source_util(LAL_LOG_ERR, "%s: incompatible device port type %d", "slim_spi_get_pcie_ctx",
                                    conn->kind);
    return nullptr;
}

void zelmar_device_error(const char* text) {
    xport_connection_t* conn = zelmar_driver();
    const int chip_type = lal_host_services()->chip_type();
    // The driver's buffer: a driver that fills less leaves 0xFF behind.
    auto* buffer = static_cast<uint8_t*>(ExMalloc(ZEL_FAULT_INFO_MAX));
    memset(buffer, 0xFF, ZEL_FAULT_INFO_MAX);
    const int64_t size = read_driver_fault(conn, buffer);
    if (size < 0) {
        report_unread(text);
        ExFree(buffer);
        return;
    }
    const auto* words = reinterpret_cast<const uint32_t*>(buffer);
    lal_common_fault_t report;
    // This also sends the report, so users get it with dumps disabled. The location counts words,
    // not bytes: an M0 hard fault uses 10, so the image information starts at words[10].
    const int location = zelmar_log_fault(text, words, static_cast<uint32_t>(size), &report);
    if (memdump_enabled() && location >= 0) {
        char prefix[ZEL_PREFIX_SIZE];
        save_fault_dumps(words, static_cast<uint32_t>(size), location, &report, zelmar_remote_memdump_enabled(),
                         prefix);
        if (!is_chip_j_or_k_series(chip_type)) zel_common_dump_ddr(prefix);
        if (config_int("fault_scan_dump", 0) != 0) {
            log_uni_text_stated_source_util(LAL_LOG_EMERG, "ZEL fault SCANDUMP");
            // Flushed first, because zelmar_scandump ends by making the host's state unusable and
            // the report and log lines should be out by then.
            lal_host_services()->flush_user_xports();
            zelmar_scandump();
        }
    } else {
        log_uni_text_stated_source_util(
            LAL_LOG_ERR, "ZEL FAULT: unknown data following generic fault info (fault_info_images_location %d fault_info_size %u)",
            location, static_cast<uint32_t>(size));
    }
    ExFree(buffer);
}

void T003_T004_device_error(const char*) {
    xport_connection_t* conn = zelmar_driver();
    if (!conn) return;
    uint32_t block[kSmallBlockWords] = {};
    lal_common_fault_t report;
    // logtxt_and_buffer appends at the end of the text already in the report, so it must start out
    // empty.
    memset(&report, 0, sizeof report);
    // The argument is evaluated first, so old dump files are cleared before the new images are
    // saved. Only debug_enable counts here, not mem_dump_enable.
    if (config_int("debug_enable", 0) != 0) zel_dump_shared_images(conn, remove_old_memdump_files(ZEL_MEMDUMP_NAME));
    // Only a negative return stops the callback; the block starts zeroed, so words the driver
    // leaves unwritten read as 0.
    const int words = xport_zeldrv_read_fault(conn, block);
    if (words < 0) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "ZEL critical fault : No fault info avalible.");
        return;
    }
    log_uni_text_stated_source_util(LAL_LOG_ERR, "ZEL critical fault : %d words available.", words);
    if (block[0] != 0) {  // a software fault: its text follows word 0
        char fault_text[kSmallTextBytes + 1];
        // Copies words 1 to 9; the extra byte ends the text even when the chip's 36 bytes hold no
        // NUL.
        memcpy(fault_text, block + 1, kSmallTextBytes);
        fault_text[kSmallTextBytes] = '\0';
        report.fault_type = 1;
        logtxt_and_buffer(LAL_LOG_ERR, &report, "ZEL SW FAULT: %s.", fault_text);
    } else {
        // The registers lie in words 1 to 9 in the order of zel_m0_registers, so PC, the eighth
        // name, is word 8.
        report.address = block[8];
        report.fault_type = 0;
        logtxt_and_buffer(LAL_LOG_ERR, &report, "ZEL M0 HARDFAULT.");
        for (uint32_t i = 0; i < ZEL_M0_REGISTERS; i++)
            logtxt_and_buffer(LAL_LOG_ERR, &report, " %s %08X", zel_m0_registers[i], block[1 + i]);
    }
    // Ends the text and sends the report, so lines added after this would not reach the users.
    zel_finish_report(&report);
}

void slim_spi_device_error(const char* text) {
    pcie_ctx_t* context = slim_spi_get_pcie_ctx();
    if (!context) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "%s pcie context is NULL", "slim_spi_device_error");
        return;
    }
    const int reported = pcie_get_fault_size(context);
    if (reported < 0) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "%s: invalid fault info size %d", "slim_spi_device_error", reported);
        return;
    }
    lal_common_fault_t report;
    char prefix[ZEL_PREFIX_SIZE];
    if (reported == 0) {  // the CP's hardware watchdog: no fault information at all
        memset(&report, 0, sizeof report);
        log_uni_text_stated_source_util(LAL_LOG_ERR, "%s: HW watchdog", "slim_spi_device_error");
        zel_log_version();
        snprintf(report.text, sizeof report.text, "HW WD");
        report.fault_type = kTypeWatchdog;
        // Sent without zel_finish_report, so the text stays "HW WD" with no ",C" ending.
        lal_host_services()->send_to_users(&report, sizeof report, LAL_COMMON_PROTO, LAL_COMMON_FAULT_MSGID);
        get_date_str(ZEL_MEMDUMP_NAME, prefix, remove_old_memdump_files(ZEL_MEMDUMP_NAME));
        // Unlike the dumps further down, this one does not depend on memdump_enabled.
        slim_spi_dump_ddr(context, prefix);
        return;
    }
    const uint32_t size = zel_fault_size_cut("slim_spi_device_error", static_cast<uint32_t>(reported));
    auto* buffer = static_cast<uint32_t*>(ExCalloc(size));
    // Where pcie_read_fault_data reads it, but never more than the cut size.
    if (pcie_read_firmware(context, reinterpret_cast<uint8_t*>(buffer), PCIE_SHARED_WINDOW, size) != static_cast<int>(size)) {
        report_unread(text);
        ExFree(buffer);
        return;
    }
    const int location = zelmar_log_fault(text, buffer, size, &report);
    if (memdump_enabled() && location >= 0) {
        // The remote argument is fixed to false here, whatever zelmar_remote_memdump_enabled
        // returns.
        save_fault_dumps(buffer, size, location, &report, false, prefix);
        slim_spi_dump_ddr(context, prefix);
    }
    // Freed only now, since save_fault_dumps is still handed the record in this buffer.
    ExFree(buffer);
}

}  // extern "C"
