// User ports, patches, chip debug bytes and load locations of the host configuration.

#include "config/lal_config_handlers.h"

#include "util/cfgfile.h"
#include "util/config_mgr.h"
#include "util/log/lal_log.h"
#include "util/string_util.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr char kDefaultUserPort[] = "Target";
constexpr char kDaemonSocket[] = "@GNSSND";
constexpr char kIsmPort[] = "ISM";
// Ample for the longer of the two lists: 26 values of three digits with 25 commas take 103
// characters.
constexpr int kDebugTextMax = 1024;

// Called before num_ports is raised, so the number logged is the index of the port being added, 0
// for the first. Null texts are replaced because %s needs a string.
void log_port(const lal_host_config_t* c, const lal_port_config_t& port) {
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "host_config.user_config.num_ports: %d", c->user_config.num_ports);
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "port->name: %s", port.name);
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "port->port.tcp.port: %s", port.port.tcp.port ? port.port.tcp.port : "");
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "port->port.tcp.host: %s", port.port.tcp.host ? port.port.tcp.host : "");
}

// The next user-port entry, or null when the table is full. The table has 32 entries; a
// configuration needing more keeps the first 32 and says so.
lal_port_config_t* next_user_port(lal_host_config_t* c, const char* name) {
    if (c->user_config.num_ports >= LAL_MAX_USER_PORTS) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "error: too many user ports, %s not added", name);
        return nullptr;
    }
    lal_port_config_t* port = &c->user_config.ports[c->user_config.num_ports];
    memset(port, 0, sizeof *port);
    port->type = LAL_PORT_TCP_SERVER;
    QmnStrNCpyZero(port->name, name, sizeof port->name);
    return port;
}

// The slot from next_user_port is claimed only by the increment at the end. Null port or host
// texts stay null, since lal_config_keep_text passes null through. False means the table is full,
// which tells handle_tcp to stop.
bool add_user_port(lal_host_config_t* c, const char* name, const char* port_text, const char* host) {
    lal_port_config_t* port = next_user_port(c, name);
    if (!port) return false;
    port->port.tcp.port = lal_config_keep_text(c, port_text);
    port->port.tcp.host = lal_config_keep_text(c, host);
    log_port(c, *port);
    c->user_config.num_ports++;
    return true;
}

bool is_nonzero_number(const char* text) {
    int32_t value = 0;
    return cfg_parse_int(text, &value) && value != 0;
}

// Comma-separated decimal values into bytes first..last; returns how many were stored.
int fill_debug_bytes(lal_host_config_t* c, const char* key, int first, int last) {
    char copy[kDebugTextMax];
    // strtok_r writes terminators into its input, so it gets a copy instead of the text
    // config_string returned.
    QmnStrNCpyZero(copy, config_string(key, ""), sizeof copy);
    int stored = 0;
    char* save = nullptr;
    // The bound keeps a long list inside its range: for bytes 1 to 26, a 27th value fails 1 + 26
    // <= 26 and is ignored. "5,7" sets bytes 1 and 2 and returns 2; the rest keep their earlier
    // values. strtok_r skips empty fields, so "5,,7" does the same.
    for (char* token = strtok_r(copy, ",", &save); token && first + stored <= last;
         token = strtok_r(nullptr, ",", &save))
        c->debug_bytes[first + stored++] = static_cast<uint8_t>(strtol(token, nullptr, 10));
    c->debug_settings_given = 1;
    return stored;
}

// The ports every configuration has: "Target" for the daemon's clients unless the file
// names one, and the ISM stream port when asked for.
void handle_tcp_defaults_for_android(lal_host_config_t* c, bool target_named) {
    if (!target_named) {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Adding default TCP Port: Target:0");
        add_user_port(c, kDefaultUserPort, "0", kDaemonSocket);
    }
    if (config_key_present("caplay_port_tcp_port")) {
        const char* value = config_string("caplay_port_tcp_port", "0");
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Adding TCP Port:");
        // One key serves two forms: a nonzero number such as 7000 becomes the port with an empty
        // host, while a text that is not a number becomes the host with port "0".
        if (is_nonzero_number(value)) add_user_port(c, kIsmPort, value, "");
        else add_user_port(c, kIsmPort, "0", value);
    }
}

}  // namespace

// Reads name, port and host at the same occurrence number until a name is missing or the table is
// full. The name test is case-sensitive, so a port called "target" does not replace the default
// "Target". The default ports come last and take slots that remain.
void handle_tcp(lal_host_config_t* c) {
    bool target_named = false;
    for (int i = 0; config_key_present_iteration("user_ports_tcp_name", i); i++) {
        const char* name = config_string_iteration("user_ports_tcp_name", i, "");
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Adding TCP Port:");
        if (!strcmp(name, kDefaultUserPort)) target_named = true;
        if (!add_user_port(c, name, config_string_iteration("user_ports_tcp_port", i, nullptr),
                           config_string_iteration("user_ports_tcp_host", i, nullptr)))
            break;
    }
    handle_tcp_defaults_for_android(c, target_named);
}

// Occurrence i fills slot i, and num_patches counts the addresses found. Two addresses fill slots
// 0 and 1 and give a count of 2, which read_lal_config may still override from the patch location
// and start options.
void handle_patch(lal_host_config_t* c) {
    lal_device_config_t& d = c->device_cfg;
    for (int i = 0; i < LAL_MAX_PATCHES; i++) {
        if (!config_key_present_iteration("gnss_device_patch_address", i)) continue;
        if (d.num_patches >= LAL_MAX_PATCHES) {
            log_uni_text_stated_source_util(LAL_LOG_ERR, "error: too many patches!");
        } else {
            d.num_patches++;
        }
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Adding Patch: %d", d.num_patches);
        lal_patch_entry_t& entry = d.patches[i];
        entry.address = static_cast<uint32_t>(
            config_int_iteration("gnss_device_patch_address", i, static_cast<int>(entry.address)));
        entry.file = lal_config_keep_text(c, config_string_iteration("gnss_device_patch_file", i, entry.file));
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Added Patch: address:0x%x filename:%s", entry.address,
                                        entry.file ? entry.file : "");
    }
}

// Byte 0 belongs to debug_enable, this list fills bytes 1 to 26 and handle_filter2 the 25 after
// them, so the three handlers do not overwrite one another. Bytes that no key sets keep the 1
// given by reset_to_defaults.
void handle_filter1(lal_host_config_t* c) {
    if (!config_key_present("KaxoInternalDebug_Filter1")) return;
    const int n = fill_debug_bytes(c, "KaxoInternalDebug_Filter1", LAL_DEBUG_FILTER1_FIRST, LAL_DEBUG_FILTER1_LAST);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "FILTER1: TokenCount=%d\n", n);
}

void handle_filter2(lal_host_config_t* c) {
    if (!config_key_present("KaxoInternalDebug_Filter2")) return;
    const int n = fill_debug_bytes(c, "KaxoInternalDebug_Filter2", LAL_DEBUG_FILTER2_FIRST, LAL_DEBUG_FILTER2_LAST);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "FILTER2: TokenCount=%d\n", n);
}

void handle_debug_enable(lal_host_config_t* c) {
    if (!config_key_present("debug_enable")) return;
    c->debug_bytes[0] = static_cast<uint8_t>(config_int("debug_enable", c->debug_bytes[0]));
    c->debug_settings_given = 1;
}

// The entry value falls back to what the record already holds, whereas the chipcfg address falls
// back to the fixed 0x200004 whatever was there. That constant fits a signed int, so the casts
// around config_int keep its value.
void handle_locations(lal_host_config_t* c) {
    lal_device_config_t& d = c->device_cfg;
    d.gnss_device_locations_entry = config_int("gnss_device_locations_entry", d.gnss_device_locations_entry);
    d.gnss_device_locations_chipcfg =
        static_cast<uint32_t>(config_int("gnss_device_locations_chipcfg", static_cast<int>(LAL_DEFAULT_CHIPCFG_ADDRESS)));
}
