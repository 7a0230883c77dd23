// The SPI memory dump after a chip fault: each region is asked of the chip's boot loader
// (BOOTLOADER 129/2) and comes back as numbered chunks (BOOTLOADER 130/2) ending with an
// empty chunk 0; the chunks are appended to the region's file below the debug directory. A
// timer restarted by every chunk ends a region the chip stays silent on. Everything here
// runs on the state thread (hooks, state entry, timer callbacks), so the state is unlocked.
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <platform/paths.h>

#include "codec/osp_catalogue.h"
#include "codec/osp_messages.h"
#include "interceptors/family_interceptors.h"
#include "util/config_mgr.h"
#include "util/host/lal_host_services.h"
#include "util/log/lal_log.h"
#include "zelmar/zel_fault.h"

namespace {

constexpr uint16_t kMemdumpReqMsgid = 641;    // BOOTLOADER 129/2
constexpr uint16_t kMemdumpChunkMsgid = 642;  // BOOTLOADER 130/2
constexpr uint32_t kChunkHeader = offsetof(bl_memdump_chunk_t, bytes);
constexpr size_t kPathMax = 256;
constexpr size_t kPrefixMax = 128;

struct memdump_state_t {
    int region = 0;
    char datestr[kPrefixMax] = "";
    int old_dumps = 0;
    uint32_t received = 0;
    uint32_t requested = 0;
    int timer = -1;
};
memdump_state_t g_dump;

const spi_memdump_region_t* current_region() {
    return g_dump.region >= 0 && g_dump.region < SPI_MEMDUMP_REGIONS ? &spi_memdump_regions[g_dump.region] : nullptr;
}

// After the first region the second is asked for; after the second the chip is loaded again.
void next_region(const char* who) {
    if (g_dump.region + 1 < SPI_MEMDUMP_REGIONS) {
        g_dump.region++;
        spi_process_fault();
        return;
    }
    g_dump.region = SPI_MEMDUMP_REGIONS;
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: SPI memdump all done", who);
    lal_host_services()->change_state(LAL_STATE_CODELOAD);
}

}  // namespace

extern "C" {

const spi_memdump_region_t spi_memdump_regions[SPI_MEMDUMP_REGIONS] = {
    {"code_ram", 0x00100000, 0x00100000},
    {"data_ram", 0x20000000, 0x000C8000},
};

void spi_memdump_restart(void) { g_dump.region = 0; }

void spi_process_fault(void) {
    const spi_memdump_region_t* region = current_region();
    if (!memdump_enabled() || !region) {
        lal_host_services()->change_state(LAL_STATE_CODELOAD);
        return;
    }
    g_dump.requested = region->length;
    g_dump.received = 0;
    if (g_dump.region == 0) {
        g_dump.old_dumps = remove_old_memdump_files("memdump");
        get_date_str("memdump", g_dump.datestr, g_dump.old_dumps);
        g_dump.datestr[kPrefixMax - 1] = '\0';
    }
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: SPI memdump %s addr:0x%x length:%d ", "spi_process_fault",
                                    region->name, region->address, static_cast<int>(region->length));
    // A dump cut short by a device error leaves its timer; one timer per dump at most, of
    // the sixteen the layer has.
    if (g_dump.timer >= 0) lal_host_services()->timer_remove(g_dump.timer);
    g_dump.timer = lal_host_services()->timer_add(SPI_MEMDUMP_TIMEOUT_MS, spi_memdump_timeout_func, 0);
    bl_memdump_req_t request = {region->address, region->length};
    lal_host_services()->send_to_device(&request, sizeof request, KAXO_PARSER_BOOTLOADER, kMemdumpReqMsgid);
}

void spi_memdump_timeout_func(int) {
    g_dump.timer = -1;
    const spi_memdump_region_t* region = current_region();
    if (!region) return;  // the dump ended while the timer was due
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: SPI memdump timeout, %s received %u bytes of requested %u",
                                    "spi_memdump_timeout_func", region->name, g_dump.received, g_dump.requested);
    next_region("spi_memdump_timeout_func");
}

bool spi_memdump_chunk(const bl_memdump_chunk_t* chunk, uint32_t length) {
    if (!chunk || length < kChunkHeader) return false;
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: SPI memdump: Received memdump_payload %d (%d bytes)",
                                    "spi_intercept_from_chip", chunk->chunk_index, chunk->byte_count);
    lal_host_services()->timer_reschedule(g_dump.timer, SPI_MEMDUMP_TIMEOUT_MS);
    const spi_memdump_region_t* region = current_region();
    if (lal_host_services()->state_current() != LAL_STATE_MEM_DUMP || !region) {
        log_uni_text_stated_source_util(LAL_LOG_EMERG, "%s: SPI memdump: Unexpected memdump_payload, skipped",
                                        "spi_intercept_from_chip");
        return false;
    }
    g_dump.received += chunk->byte_count;
    if (chunk->chunk_index != 0 || chunk->byte_count != 0) {
        // Only the bytes the message carried are written, however many it claims.
        const uint32_t present = length - kChunkHeader;
        spi_memdump_write_chunk(chunk, chunk->byte_count < present ? chunk->byte_count : present);
        return true;
    }
    if (g_dump.timer >= 0) lal_host_services()->timer_remove(g_dump.timer);
    g_dump.timer = -1;
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: SPI memdump done, %s received %u bytes of requested %u",
                                    "spi_intercept_from_chip", region->name, g_dump.received, g_dump.requested);
    next_region("spi_intercept_from_chip");
    return true;
}

void spi_memdump_write_chunk(const bl_memdump_chunk_t* chunk, uint32_t available) {
    const spi_memdump_region_t* region = current_region();
    if (!chunk || !region || !memdump_enabled()) return;
    FILE* file = spi_memdump_open_file(g_dump.datestr, region->name);
    if (!file) return;
    if (available > 0 && fwrite(chunk->bytes, 1, available, file) != available)
        log_uni_text_stated_source_util(LAL_LOG_ERR, "SPI memdump: short write of chunk %d", chunk->chunk_index);
    fclose(file);
}

FILE* spi_memdump_open_file(const char* prefix, const char* name) {
    if (!prefix || !name) return nullptr;
    // "debug_dir" is read through the configuration's directory check (below /data/vendor,
    // no ".."), and neither the prefix nor the region name holds a folder.
    char path[kPathMax];
    const int n = snprintf(path, sizeof path, "%s/%s%s.bin", config_string("debug_dir", "/data/vendor/gps"), prefix, name);
    const bool fits = n > 0 && static_cast<size_t>(n) < sizeof path;
    const bool plain = !strchr(prefix, '/') && !strchr(name, '/');
    log_uni_text_stated_source_util(LAL_LOG_INFO, "SPI memdump: Dumping %s.", path);
    char host[4096];
    FILE* file = nullptr;
    if (fits && plain && platform_path_resolve(path, host, sizeof host) >= 0) file = fopen(host, "ab");
    if (!file) log_uni_text_stated_source_util(LAL_LOG_ERR, "SPI memdump: Unable to open %s for writing.", path);
    return file;
}

uint32_t lal_device_message_used_length(const void* data, uint32_t length, unsigned proto, uint16_t msgid) {
    if (proto != KAXO_PARSER_BOOTLOADER || msgid != kMemdumpChunkMsgid || !data || length < kChunkHeader)
        return length;
    const uint32_t used = kChunkHeader + static_cast<const bl_memdump_chunk_t*>(data)->byte_count;
    return used < length ? used : length;
}

}  // extern "C"
