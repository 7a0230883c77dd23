// The code-load list: patch files, embedded patches and memory buffers in load order. The
// state thread builds it; a boot-loader run's thread walks it (and the UART run frees it at
// its end), and the state thread rebuilds it only after that run's thread has left.
#include <errno.h>
#include <string.h>

#include <vector>

#include <platform/paths.h>

#include "codeload/lal_codeload.h"
#include "config/lal_config.h"
#include "util/config_mgr.h"
#include "util/ex_alloc.h"
#include "util/host/lal_host_services.h"
#include "util/log/lal_log.h"

namespace {

// Owns its items. The path of a file or embedded item is owned as well; that of a buffer item
// points to the caller's memory.
std::vector<codeload_patch_t*> g_patchlist;

char* copy_text(const char* text) {
    const size_t n = strlen(text) + 1;
    return static_cast<char*>(ExMemDup(text, n));
}

void add_configured_file(const char* key_file, const char* default_file, const char* key_address,
                         uint32_t default_address, const char* name) {
    log_uni_text_stated_source_util(LAL_LOG_INFO, "%s - start", name);
    const char* file = config_string(key_file, default_file);
    // The configured value is cut to its low 32 bits, the width of a load address here.
    const uint32_t address = static_cast<uint32_t>(config_int64(key_address, default_address));
    if (!lal_codeload_add_file(file, address)) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "%s - codeload fail %s=%08x %s=%s", name, key_address, address,
                                        strstr(key_address, "apm") ? "apm_path" : "chub_path", file);
        return;
    }
    log_uni_text_stated_source_util(LAL_LOG_INFO, "%s - End ", name);
}

}  // namespace

extern "C" {

int codeload_patch_count(void) { return static_cast<int>(g_patchlist.size()); }

// The pointer stays owned by the list and is valid only until lal_codeload_init or
// lal_codeload_shutdown frees the items.
codeload_patch_t* codeload_patch_at(int index) {
    return index >= 0 && index < codeload_patch_count() ? g_patchlist[static_cast<size_t>(index)] : nullptr;
}

void lal_codeload_init(void) {
    // Items an earlier attempt left (one that never reached its shutdown) are freed here
    // rather than lost.
    for (codeload_patch_t* item : g_patchlist) {
        // A buffer item's path was not allocated by the list, so only the item itself is freed.
        if (item->kind != CODELOAD_KIND_BUFFER) ExFree(item->path);
        ExFree(item);
    }
    g_patchlist.clear();
}

bool lal_codeload_add_file(const char* path, uint32_t address) {
    char host[CODELOAD_EXE_PATH_MAX];
    // Opening the file now makes a missing patch fail while the list is built and not later in the
    // load. Nothing is added in that case.
    FILE* f = (path && platform_path_resolve(path, host, sizeof host) >= 0) ? fopen(host, "rb") : nullptr;
    if (!f) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "Invalid patch: %s", path ? path : "(null)");
        return false;
    }
    if (fseek(f, 0, SEEK_END) != 0) log_uni_text_stated_source_util(LAL_LOG_ERR, "fseek error %s", strerror(errno));
    const long size = ftell(f);
    fclose(f);
    auto* item = static_cast<codeload_patch_t*>(ExCalloc(sizeof(codeload_patch_t)));
    item->address = address;
    // A failed ftell returns -1; it is stored as 0 and not as a huge unsigned size.
    item->size = size > 0 ? static_cast<uint32_t>(size) : 0;
    item->kind = CODELOAD_KIND_FILE;
    // The place where lal_codeload_get_chipcfg_from_patch also looks for the configuration block
    // in a patch file.
    item->chipcfg_offset = 4;
    item->path = copy_text(host);
    g_patchlist.push_back(item);
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "add patch - size:%d  src:%s  address:0x%8X",
                                    static_cast<int>(item->size), path, address);
    return true;
}

void lal_codeload_add_buffer(const void* data, uint32_t size, uint32_t address) {
    auto* item = static_cast<codeload_patch_t*>(ExCalloc(sizeof(codeload_patch_t)));
    item->address = address;
    item->size = size;
    item->kind = CODELOAD_KIND_BUFFER;
    // The bytes are not copied: they must stay valid while the item is listed, and changes made to
    // them before they are sent are sent too.
    item->path = static_cast<char*>(const_cast<void*>(data));
    g_patchlist.push_back(item);
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Generated patch - load addr: %08x: size: %08x", address, size);
}

bool lal_codeload_add_embedded(const char* chip_text) {
    codeload_patch_t* item = create_embedded_patch(chip_text);
    if (!item) return false;
    g_patchlist.push_back(item);
    return true;
}

void lal_codeload_load(bool factory_reset, bool first_load) {
    lal_host_config_t* config = lal_get_host_config();
    lal_device_config_t& device = config->device_cfg;
    bool driver_reset_seen = false;
    xport_connection_t* conn = XPORT_GetXPortConnection(lal_host_services()->device_xport());
    // A boot count above 0 on the first load means that the driver has already booted the chip.
    // Connections without this operation count as not booted.
    if (first_load && conn && conn->ops.boot_count) driver_reset_seen = conn->ops.boot_count(conn) > 0;

    bool ok = true;
    const int count = device.num_patches < LAL_MAX_PATCHES ? device.num_patches : LAL_MAX_PATCHES;
    // Stops at the first patch that cannot be added. The items before it stay listed until
    // lal_codeload_init or lal_codeload_shutdown frees them, and the configuration block is not
    // added.
    for (int i = 0; i < count && ok; i++) {
        const lal_patch_entry_t& entry = device.patches[i];
        if (entry.file) {
            log_uni_text_stated_source_util(LAL_LOG_INFO, "LAL_Start - Loading patch file: %s", entry.file);
            ok = lal_codeload_add_file(entry.file, entry.address);
        } else {
            // Copies 8 bytes into a zeroed array of 9, so the text is terminated even when all 8
            // are used.
            char text[9] = {};
            memcpy(text, device.chip_type, 8);
            log_uni_text_stated_source_util(LAL_LOG_INFO, "LAL_Start - Loading embedded patch: %s", text);
            ok = lal_codeload_add_embedded(text);
        }
        if (!ok) {
            // Saved before logging, which could change errno.
            const int error = errno;
            log_uni_text_stated_source_util(LAL_LOG_ERR, "ERR: %s [errno: %d:%s]", "lal_codeload_load", error,
                                            strerror(error));
            return;
        }
    }
    // Marks a restart when this is neither a factory reset nor a first load, or when the driver
    // had booted the chip already. With first_load true and a boot count of 2, the second
    // condition alone sets it.
    if (pLALchipcfg && ((!factory_reset && !first_load) || driver_reset_seen)) pLALchipcfg->restart_flag = 1;
    // Comes after the loop so that the configuration block follows the patches in load order.
    if (device.num_patches > 0) lal_chipcfg_patch();
}

int lal_chipcfg_patch(void) {
    lal_device_config_t& device = lal_get_host_config()->device_cfg;
    uint32_t address = device.gnss_device_locations_chipcfg;
    log_uni_text_stated_source_util(LAL_LOG_INFO, "lal_chipcfg_patch addr %x", address);
    const int type = device.data_port.type;
    if (type == LAL_PORT_SHMIPC || type == LAL_PORT_ZELSLIM || type == LAL_PORT_CHPP) {
        // On these three port types the configured address includes a 0x200000 base that must come
        // off: 0x2A0000 becomes 0xA0000. The bit is known to be set, so the subtraction clears
        // just that bit.
        if (address & 0x200000) {
            address -= 0x200000;
        } else {
            log_uni_text_stated_source_util(LAL_LOG_ERR,
                                            "chipcfg_addr expected at base %x, but is @ %x (so leaving it alone)",
                                            0x200000, address);
        }
    }
    // Address 0, whether configured or left by the subtraction, means that no block is added. That
    // is not an error: the result is 0 either way.
    if (address == 0 || !pLALchipcfg) return 0;
    // Lists the live block itself, not a copy, so pLALchipcfg must not be freed while the item is
    // in the list.
    lal_codeload_add_buffer(pLALchipcfg, LAL_CHIPCFG_SIZE, address);
    return 0;
}

void lal_codeload_apm(void) {
    add_configured_file("apm_file", "/vendor/bin/hw/alive_image.bin", "apm_address", 0xd2060000u,
                        "lal_codeload_apm");
}

void lal_codeload_chub(void) {
    add_configured_file("chub_file", "/vendor/firmware/hub_os.bin", "chub_address", 0xd2800000u,
                        "lal_codeload_chub");
}

void lal_codeload_shutdown(void) {
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Shutting down codeloader");
    // Must not run while a boot-loader thread is still walking the list, because the items it
    // reads are freed here.
    for (codeload_patch_t* item : g_patchlist) {
        if (item->kind != CODELOAD_KIND_BUFFER) ExFree(item->path);
        ExFree(item);
    }
    g_patchlist.clear();
}

}  // extern "C"
