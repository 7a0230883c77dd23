/*
 * Builds the process-wide host configuration record from the configuration database. read_config
 * loads the file, resets the record to defaults and then has read_lal_config run the handlers;
 * many of these fall back on the value already in the record, so the reset has to come first. Port
 * and patch records point into the record's own text pool, filled through lal_config_keep_text. A
 * new read empties that pool in place, so text pointers taken before it must not be used
 * afterwards.
 */
#include "config/lal_config.h"

#include "config/lal_chip_types.h"
#include "config/lal_config_handlers.h"
#include "util/config_mgr.h"
#include "util/ex_alloc.h"
#include "util/log/lal_log.h"
#include "util/string_util.h"

#include <string.h>

namespace {

constexpr int kPatchLocationEmbedded = 2;

lal_host_config_t* g_config = nullptr;

void reset_to_defaults(lal_host_config_t* config) {
    memset(config, 0, sizeof *config);
    QmnStrNCpyZero(config->wakelock_name, "gnss", sizeof config->wakelock_name);
    lal_port_config_t& data = config->device_cfg.data_port;
    data.type = LAL_PORT_SHMIPC;
    QmnStrNCpyZero(data.name, "SHMIPC", sizeof data.name);
    // The memset above also empties the text pool, so this text must be kept after it. Its 13
    // characters and terminator take pool bytes 0 to 13, and used becomes 14.
    data.port.shmipc.device = lal_config_keep_text(config, "/dev/gnss_ipc");
    data.port.shmipc.realtime = 0;
    memset(config->debug_bytes, 1, sizeof config->debug_bytes);
    config->device_cfg.gnss_device_locations_chipcfg = 0;
}

void handle_debug_cfg(lal_host_config_t* config) {
    config->debug_console = config_bool("debug_console", config->debug_console) ? 1 : 0;
    config->debug_syslog = config_bool("debug_syslog", config->debug_syslog) ? 1 : 0;
    const char* wakelock = config_string("wakelock_name", config->wakelock_name);
    // config_string can hand back the fallback it was given; the pointer test then skips copying
    // the name onto itself.
    if (wakelock != config->wakelock_name) QmnStrNCpyZero(config->wakelock_name, wakelock, sizeof config->wakelock_name);
}

bool in_pool(const lal_host_config_t* config, const char* text) {
    return text >= config->texts.bytes && text < config->texts.bytes + sizeof config->texts.bytes;
}

}  // namespace

extern "C" {

lal_host_config_t* lal_get_host_config(void) {
    if (!g_config) g_config = static_cast<lal_host_config_t*>(ExCalloc(sizeof(lal_host_config_t)));
    return g_config;
}

const char* lal_config_keep_text(lal_host_config_t* config, const char* text) {
    if (!text) return nullptr;
    lal_config_text_pool_t& pool = config->texts;
    if (in_pool(config, text)) return text;
    // Texts lie back to back with their terminators, so strlen plus one steps to the next: after a
    // 13-character text at 0 the next starts at 14.
    for (uint32_t at = 0; at < pool.used; at += static_cast<uint32_t>(strlen(pool.bytes + at)) + 1)
        if (!strcmp(pool.bytes + at, text)) return pool.bytes + at;
    const size_t n = strlen(text) + 1;
    // used stays at or below the pool size, so the subtraction cannot wrap. A refused text leaves
    // used unchanged, and a shorter one may still fit later.
    if (n > sizeof pool.bytes - pool.used) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "lal_config_keep_text: configuration texts exceed %u bytes",
                                        static_cast<unsigned>(sizeof pool.bytes));
        return "";
    }
    char* kept = pool.bytes + pool.used;
    memcpy(kept, text, n);
    pool.used += static_cast<uint32_t>(n);
    return kept;
}

int read_config(const char* path) {
    lal_host_config_t* config = lal_get_host_config();
    config_init();
    const int result = config_set_file(path, CONFIG_MAIN_DB);
    reset_to_defaults(config);
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "=====LAL Configuration=====");
    if (!path || !*path) log_uni_text_stated_source_util(LAL_LOG_NOTICE, "config filename null or file not present.");
    config->device_cfg.num_patches = 0;
    config->user_config.num_ports = 0;
    read_lal_config();
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Reading config from %s", path ? path : "");
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "=====LAL Configuration Completed=====");
    return result;
}

// Expects a freshly reset record: handle_tcp and handle_patch add to the counts they find, so a
// second run without a reset would append the user ports again.
void read_lal_config(void) {
    lal_host_config_t* config = lal_get_host_config();
    lal_device_config_t& device = config->device_cfg;

    memset(device.chip_type, 0, sizeof device.chip_type);
    set_device_specific_items(&device);

    handle_debug_cfg(config);

    device.gnss_device_patch_location = config_int("gnss_device_patch_location", kPatchLocationEmbedded);
    // Occurrence 0 rather than config_key_present: a configuration with several patches
    // names the patch file once per patch, and the duplicate-key rule of the main file would
    // end the process.
    if (config_key_present_iteration("gnss_device_patch_file", 0)) device.gnss_device_patch_location = 0;

    lal_config_handle_ports(config);
    handle_tcp(config);
    if (config_key_present_iteration("gnss_device_patch_address", 0)) handle_patch(config);
    handle_filter1(config);
    handle_filter2(config);
    handle_debug_enable(config);

    // Must follow handle_patch, whose count it replaces: two patch addresses with neither a patch
    // file nor a location key leave the location at 2, and the count becomes 1. The start option
    // is tested last, so it wins.
    if (device.gnss_device_patch_location == kPatchLocationEmbedded) device.num_patches = 1;
    if (device.gnss_start_options & LAL_START_OPTION_NO_PATCHES) device.num_patches = 0;

    handle_locations(config);
}

int getUartControlLine(const char* name) {
    if (!name) return LAL_UART_LINE_DTR;
    if (!strcicmp(name, "rts")) return LAL_UART_LINE_RTS;
    if (!strcicmp(name, "cts")) return LAL_UART_LINE_CTS;
    return LAL_UART_LINE_DTR;
}

}  // extern "C"
