// The chip-family loader (Zelmar, short ZEL): reads each list item, hands it to the chip
// driver or, on a CHPP or slim-SPI connection, to the modem link, and starts the firmware
// with a boot-loader command.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "chpp/chpp_xport.h"
#include "codec/osp_catalogue.h"
#include "codeload/lal_codeload.h"
#include "config/lal_chip_types.h"
#include "config/lal_config.h"
#include "util/config_mgr.h"
#include "util/ex_alloc.h"
#include "util/host/lal_host_services.h"
#include "util/log/lal_log.h"
#include "util/posix/lal_cp_monitor.h"

namespace {

// Gets firmware images into the chip and starts it, returning success or failure to the caller
// instead of running a thread. zelmar_codeload is the way in: it skips the load if the chip
// already reports the expected address, otherwise resets a driver-attached chip, sends the list
// item by item or as one flat image, and issues the start command for the chip family. send_blc
// and zelmar_cl_send_patch hide whether the connection is the chip driver or a modem link. An
// image filled by get_zelmar_patch belongs to the caller, who must free its data.
constexpr uint32_t kExecAddressRegister = 0x40043004;
constexpr uint32_t kFlatCrcAddress = 0x60000000;  // where the chip holds the flat image
constexpr uint16_t kBlcCodeload = 1, kBlcRun = 2, kBlcReadRegister = 5, kBlcRomSwId = 0x21, kBlcHwVersion = 0x22,
                   kBlcAwake = 0x101;

int chip_type() { return lal_get_host_config()->device_cfg.type; }

xport_connection_t* device_connection() { return XPORT_GetXPortConnection(lal_host_services()->device_xport()); }

// What a boot command's result word holds until the boot loader writes it: the modem link
// answers a command it got no reply to as sent, so without this a silent CP would read as
// "result 0, success".
constexpr uint32_t kNoAnswer = 0xFFFFFFFFu;

bool is_pcie(const xport_connection_t* conn) {
    return conn->kind == XPORT_KIND_ZELSLIM || conn->kind == XPORT_KIND_CHPP;
}

// A boot-loader command on the chip driver, CHPP or slim SPI; false when the call failed.
bool send_blc(xport_connection_t* conn, zelmar_blc_t* blc) {
    if (!conn) return false;
    if (conn->kind == XPORT_KIND_ZELMAR_DRV) return xport_zeldrv_send_blc(conn, blc);
    if (!is_pcie(conn)) {
        errno = ENOTTY;
        return false;
    }
    // Overwrites whatever the caller put in result. The true returned below means only that the
    // command was sent, so callers must also test result, where an unanswered command shows up as
    // 0xFFFFFFFF and not as 0.
    blc->result = kNoAnswer;
    const int sent = conn->kind == XPORT_KIND_CHPP ? xport_chpp_send_blc(conn, blc) : xport_slim_spi_send_blc(conn, blc);
    return sent > 0;
}

// Loads one image through the modem link of a CHPP or slim-SPI connection.
bool link_load(xport_connection_t* conn, const codeload_image_t* image) {
    const pcie_image_t pcie = {image->size, image->address, image->data};
    return conn->kind == XPORT_KIND_CHPP ? xport_chpp_load_firmware(conn, &pcie)
                                         : xport_slim_spi_load_firmware(conn, &pcie);
}

// The chip's CRC of `length` bytes at `address` against the host's, through the modem link.
bool link_check_crc(xport_connection_t* conn, uint32_t address, const uint8_t* data, uint32_t length) {
    return conn->kind == XPORT_KIND_CHPP ? xport_chpp_check_crc(conn, address, data, length)
                                         : xport_slim_spi_check_crc(conn, address, data, length);
}

// Sends `item`; on failure logs `failure` and answers false.
bool send_item(bool as_data, const codeload_patch_t* item, xport_connection_t* conn, const char* failure) {
    if (zelmar_cl_send_patch(as_data, item, conn)) return true;
    log_uni_text_stated_source_util(LAL_LOG_ERR, "%s", failure);
    return false;
}

// The flat image of the whole list: the first item's size, every item copied at its address
// as an offset. An item that does not lie inside that size is refused.
uint8_t* build_flat_image(int options, uint32_t* flat_size) {
    uint8_t* flat = nullptr;
    *flat_size = 0;
    // The first item sets the buffer's size and must have address 0 to pass the check below, since
    // any other offset pushes its end past that size. With 1000 bytes there, a second item of 200
    // bytes at 900 ends at 1100 and is refused. Later items overwrite earlier bytes where they
    // overlap. An empty list returns null.
    for (int i = 0; i < codeload_patch_count(); i++) {
        codeload_image_t image;
        if (!get_zelmar_patch(codeload_patch_at(i), &image)) {
            ExFree(flat);
            return nullptr;
        }
        if (!flat) {
            *flat_size = image.size;
            flat = static_cast<uint8_t*>(ExCalloc(image.size ? image.size : 1));
        }
        // Added in 64 bits: in 32 bits 0xFFFFFF00 + 0x200 would wrap to 0x100 and could pass.
        if (static_cast<uint64_t>(image.address) + image.size > *flat_size) {
            log_uni_text_stated_source_util(LAL_LOG_ERR, "Patch %d (%u bytes @%u) lies outside the flat image of %u bytes",
                                            i + 1, image.size, image.address, *flat_size);
            ExFree(image.data);
            ExFree(flat);
            return nullptr;
        }
        if (image.size) memcpy(flat + image.address, image.data, image.size);
        log_uni_text_stated_source_util(LAL_LOG_INFO, "CL_OPTIONS %d ! Building FLAT IMAGE %d bytes copied @offset %d",
                                        options, static_cast<int>(image.size), static_cast<int>(image.address));
        ExFree(image.data);
    }
    return flat;
}

}  // namespace

extern "C" {

// Gives the caller its own copy of the item, taken from memory or from a file, so that callers
// free both sorts in the same way. On failure data is null and there is nothing to free.
bool get_zelmar_patch(const codeload_patch_t* item, codeload_image_t* image) {
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "LOADING PATCH, addr %08x size %08x type %d", item->address,
                                    item->size, static_cast<int>(item->kind));
    image->size = item->size;
    image->address = item->address;
    image->data = nullptr;
    if (item->kind == CODELOAD_KIND_BUFFER) {
        image->data = static_cast<uint8_t*>(ExMemDup(item->path, item->size));
        return true;
    }
    FILE* f = fopen(item->path, "rb");
    if (!f) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "fopen error %s", strerror(errno));
        return false;
    }
    if (item->kind == CODELOAD_KIND_EMBEDDED) {
        log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Loading embedded patch from end of %s offset %d", item->path,
                                        item->offset);
        if (fseek(f, item->offset, SEEK_END) != 0) {
            log_uni_text_stated_source_util(LAL_LOG_ERR, "fseek error %s", strerror(errno));
            fclose(f);
            return false;
        }
    } else {
        log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Loading patch %s", item->path);
    }
    image->data = static_cast<uint8_t*>(ExCalloc(item->size ? item->size : 1));
    const size_t got = fread(image->data, 1, item->size, f);
    fclose(f);
    // A file shorter than the item is a failure, not a smaller image. Reaching the end of a file
    // sets no errno, so EIO fills in when it is 0, and the value is saved before the logging call
    // can change it.
    if (got != item->size) {
        if (!errno) errno = EIO;
        const int error = errno;
        log_uni_text_stated_source_util(LAL_LOG_ERR, "ERR: %s [errno: %d:%s]", "get_zelmar_patch", error,
                                        strerror(error));
        ExFree(image->data);
        image->data = nullptr;
        return false;
    }
    return true;
}

// Loads one item and frees the copy whatever the outcome. as_data picks the driver's data call
// over its firmware call; on a modem link it changes only the log line.
bool zelmar_cl_send_patch(bool as_data, const codeload_patch_t* item, xport_connection_t* conn) {
    codeload_image_t image;
    if (!conn || !get_zelmar_patch(item, &image)) return false;
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "zelmar_cl_send_patch to type: %d (use data %d)", conn->kind,
                                    as_data ? 1 : 0);
    bool ok = false;
    if (is_pcie(conn)) {
        ok = link_load(conn, &image);
    } else if (conn->kind == XPORT_KIND_ZELMAR_DRV) {
        ok = as_data ? xport_zeldrv_load_data(conn, &image) : xport_zeldrv_load_firmware(conn, &image);
    } else {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "Unknown PCIE port type %d", conn->kind);
    }
    ExFree(image.data);
    return ok;
}

bool zelmar_check_chip_version(xport_connection_t* conn) {
    tBETP_COMMON_OPSTATE_tag* opstate = lal_host_services()->device_opstate();
    // Two queries in turn, ROM software id and hardware version. Both answers are stored in the
    // host's opstate because zelmar_codeload_romswid_check judges from there; a command that fails
    // ends the check early.
    zelmar_blc_t blc = {0, kBlcRomSwId, 0, 0, 0};
    if (!send_blc(conn, &blc)) return false;
    opstate->rom_sw_id = blc.result;
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Zelmar ROM-SW version: %u", blc.result);
    blc = zelmar_blc_t{0, kBlcHwVersion, 0, 0, 0};
    if (!send_blc(conn, &blc)) return false;
    opstate->hardware_id = blc.result;
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Zelmar HW version: %08X", blc.result);
    return zelmar_codeload_romswid_check(opstate);
}

bool zelmar_is_codeloaded(void) {
    const int type = chip_type();
    if (type == 23 || type == 24 || is_chip_j_or_k_series(type)) return false;
    zelmar_blc_t blc = {0, kBlcReadRegister, kExecAddressRegister, 0, 0};
    const bool sent = send_blc(device_connection(), &blc);
    // Bit 0 is set, as in the run commands: a base of 0x80000000 gives 0x80000001. A base of 0
    // gives 1, which the test below treats as having no address to compare with.
    const uint32_t expected = get_ddr_base_address(type) | 1;
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Zelmar EXE Address: %08X (expected %08X)", blc.result, expected);
    if (expected == 1 || !sent || blc.result != expected) return false;
    log_uni_text_stated_source_util(LAL_LOG_WARNING, "Zelmar Skipping Code Load");
    // This is more than a query: a match moves the state machine to operational, so the caller
    // must not load afterwards.
    lal_host_services()->state_operational();
    return true;
}

bool zel_codeload_J_and_K_series(xport_connection_t* conn) {
    const codeload_patch_t* first = codeload_patch_at(0);
    if (!first) {
        log_uni_text_stated_source_util(LAL_LOG_NOTICE,
                                        "Not code-loading zelmar as no firmware given, should we just RUN it?");
        return false;
    }
    lal_check_modem();
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Sending codeload command");
    // The command names only the first item, with its address raised by 0x50000000: an item at
    // 0x1000 is announced as 0x50001000. The images themselves were sent earlier by
    // zelmar_codeload.
    zelmar_blc_t blc = {4, kBlcCodeload, first->address + 0x50000000u, first->size, 0};
    if (!send_blc(conn, &blc)) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "BCMD to codeload Zelmar - IOCTL failed");
        return false;
    }
    if (blc.result != 0) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "Codeload zelmar failed BCMD ret : 0x%X", blc.result);
        return false;
    }
    // Done only after the boot loader has accepted the command, and only on a driver connection,
    // whose calls it needs.
    if (pLALchipcfg && pLALchipcfg->misc_sensor_i2cSpeed != 0 && conn->kind == XPORT_KIND_ZELMAR_DRV)
        xport_zeldrv_enable_i2c(conn);
    return true;
}

bool zel_codeload_L_series(xport_connection_t* conn) {
    const codeload_patch_t* first = codeload_patch_at(0);
    if (!first) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "No FW image provided");
        return false;
    }
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Sending RUN command %d", conn->kind);
    const int type = chip_type();
    // A configured value replaces the chip type's default flags as a whole, and only its low 16
    // bits are kept.
    const uint16_t flags = static_cast<uint16_t>(config_int("firmware_run_flags", static_cast<int>(get_blk_flag_defaults(type))));
    // The run address is the item's address plus the base with bit 0 set: 0x100 with a base of
    // 0x80000000 gives 0x80000101.
    zelmar_blc_t blc = {flags, kBlcRun, first->address + (get_ddr_base_address(type) | 1), 0, 0};
    if (!send_blc(conn, &blc)) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "BCMD to start Zelmar - IOCTL failed");
        return false;
    }
    if (blc.result != 0) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "Zelmar startup failed BCMD ret : 0x%X", blc.result);
        return false;
    }
    return true;
}

bool zel_codeload_pcie_series(xport_connection_t* conn) {
    const codeload_patch_t* first = codeload_patch_at(0);
    if (!first) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "No FW image provided");
        return false;
    }
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Sending SLIM RUN command");
    if (!is_pcie(conn)) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "Unknown PCIE port type %d", conn->kind);
        return false;
    }
    // The fallback is a constant 32 here, not a value that depends on the chip type as in
    // zel_codeload_L_series.
    const uint16_t flags = static_cast<uint16_t>(config_int("firmware_run_flags", 32));
    zelmar_blc_t blc = {flags, kBlcRun, first->address + (get_ddr_base_address(chip_type()) | 1), 0, 0};
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Running address 0x%08x", blc.value1);
    if (!send_blc(conn, &blc)) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "BCMD to start SLIM Zelmar - RUN failed");
        return false;
    }
    if (blc.result != 0) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "Zelmar startup failed BCMD ret : 0x%X", blc.result);
        return false;
    }
    return true;
}

// Merges the whole list into the first item's image and loads it while the chip is held in reset.
// The driver is called directly, so conn must be a driver connection, as zelmar_codeload makes
// sure.
bool zel_codeload_T010_EVT0(xport_connection_t* conn) {
    usleep(1000 * 1000);
    xport_zeldrv_assert_reset(conn);
    const codeload_patch_t* first = codeload_patch_at(0);
    codeload_image_t image;
    if (!first || !get_zelmar_patch(first, &image)) return false;
    for (int i = 1; i < codeload_patch_count(); i++) {
        codeload_image_t part;
        if (!get_zelmar_patch(codeload_patch_at(i), &part)) {
            ExFree(image.data);
            return false;
        }
        // Each later item must lie inside the first one, which is the memory image.
        const uint64_t start = static_cast<uint64_t>(part.address) - image.address;
        // The address test is needed because start wraps for an item below the image. With an
        // image of 0x800 bytes at 0x1000, a part of 0x100 bytes at 0x1700 has start 0x700 and just
        // fits; one byte more is refused.
        if (part.address < image.address || start + part.size > image.size) {
            log_uni_text_stated_source_util(LAL_LOG_ERR, "Patch %d (%u bytes @%08x) lies outside the image", i + 1,
                                            part.size, part.address);
            ExFree(part.data);
            ExFree(image.data);
            return false;
        }
        if (part.size) memcpy(image.data + start, part.data, part.size);
        ExFree(part.data);
    }
    // Reset is released only once this call has succeeded, so the chip does not start on an
    // incomplete image.
    const bool loaded = xport_zeldrv_load_firmware(conn, &image);
    ExFree(image.data);
    if (!loaded) return false;
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "xport_zeldrv_reset_release");
    return xport_zeldrv_reset_release(conn);
}

bool zelmar_codeload(bool factory_reset, bool first_load) {
    xport_connection_t* conn = device_connection();
    if (!conn) return false;
    // A factory reset always loads again. Otherwise a chip that already reports the expected
    // address gets one message in place of the load.
    if (!factory_reset && zelmar_is_codeloaded()) {
        // MID 131, SID 2 (the id is SID << 8 | MID); its one byte carries no option.
        const uint8_t message[1] = {0};
        lal_host_services()->send_betp(message, 1, KAXO_PARSER_OSP, static_cast<uint16_t>(2 << 8 | 131));  // LAL_SendOSP
        return true;
    }
    lal_codeload_load(factory_reset, first_load);
    const int type = chip_type();
    // Only a driver connection goes through the reset and the version check; modem-link
    // connections go straight to sending. The awake command has to come before the reset, and its
    // failure is only logged.
    if (conn->kind == XPORT_KIND_ZELMAR_DRV) {
        if (invoke_dll_workaround(type)) {
            zelmar_blc_t awake = {0, kBlcAwake, 1, 0, 0};
            if (!xport_zeldrv_send_blc(conn, &awake)) log_uni_text_stated_source_util(LAL_LOG_ERR, "FAILED Awake");
        }
        xport_zeldrv_assert_reset(conn);
        if (explicit_release_required(type)) xport_zeldrv_release_reset(conn);
        // This path takes over completely: no version check, no customer binary and no cl_options.
        if (attempt_T010_evt0_load(type)) return zel_codeload_T010_EVT0(conn);
        if (!zelmar_check_chip_version(conn)) {
            log_uni_text_stated_source_util(LAL_LOG_ERR, "Zelmar version check failed");
            return false;
        }
    }

    bool customer_image = false;
    const char* customer = config_string("preload_customer_binary", nullptr);
    // An optional image sent ahead of the list. If it loads, customer_image makes the list items
    // go out as data; if not, the failure is logged and the list is sent as firmware. item.path is
    // owned here and freed on both outcomes.
    if (customer && *customer) {
        codeload_patch_t item = {};
        if (get_gpsd_patch(customer, &item)) {
            if (zelmar_cl_send_patch(false, &item, conn))
                customer_image = true;
            else
                log_uni_text_stated_source_util(LAL_LOG_ERR, "Sending Original IMAGE Load to Zelmar driver failed");
            ExFree(item.path);
        }
    }

    const int options = config_int("cl_options", 0);
    uint8_t* flat = nullptr;
    uint32_t flat_size = 0;
    // Either of the two low bits calls for the flat image. It is built before any list item is
    // sent, so a list that does not fit is refused up front.
    if (options & 3) {
        flat = build_flat_image(options, &flat_size);
        if (!flat) return false;
    }
    // Values 2 and 3 send the flat image, at address 0, in place of the separate items. The item
    // only borrows flat as its path, so flat is still freed by this function.
    if (options & 2) {
        codeload_patch_t item = {};
        item.kind = CODELOAD_KIND_BUFFER;
        item.size = flat_size;
        item.path = reinterpret_cast<char*>(flat);
        if (!send_item(customer_image, &item, conn, "Sending FLAT IMAGE Load to Zelmar driver failed")) {
            ExFree(flat);
            return false;
        }
    } else {
        const int data_patch = config_int("use_data_patch", 0);
        for (int i = 0; i < codeload_patch_count(); i++) {
            // use_data_patch counts from 1: a value of 2 sends the second item as data, and 0
            // matches none.
            const bool as_data_patch = i + 1 == data_patch;
            const bool ok = as_data_patch
                                ? send_item(true, codeload_patch_at(i), conn, "Sending DATA Load to Zelmar driver failed")
                                : send_item(customer_image, codeload_patch_at(i), conn,
                                            "Sending firmware to Zelmar driver failed");
            if (!ok) {
                ExFree(flat);
                return false;
            }
        }
    }
    // Applies when cl_options is exactly 1: the items went out one by one, and the flat copy
    // serves only for comparison with what the chip now holds. That comparison needs a modem link,
    // so other connections end in failure here.
    if (options == 1 && flat) {
        if (is_pcie(conn)) {
            link_check_crc(conn, kFlatCrcAddress, flat, flat_size);  // a diagnostic: its answer is logged only
        } else {
            log_uni_text_stated_source_util(LAL_LOG_ERR, "Unknown PCIE port type %d", conn->kind);
            ExFree(flat);
            return false;
        }
    }
    ExFree(flat);

    // The J and K test comes first, so those chips get the codeload command on a modem link too;
    // send_blc handles either sort of connection.
    if (is_chip_j_or_k_series(type)) return zel_codeload_J_and_K_series(conn);
    if (is_pcie(conn)) return zel_codeload_pcie_series(conn);
    return zel_codeload_L_series(conn);
}

}  // extern "C"
