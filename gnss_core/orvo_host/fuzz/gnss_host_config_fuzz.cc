// Arbitrary text as the GNSS configuration file: read into the host configuration (every
// port, user-port, patch and debug handler and the chip-type derivation), then a chip
// configuration block generated and parsed over, dumped, and the carrier variant looked up.
//
// Keys that name system properties ("ro.hardware", "ro.product.model", ...) set those
// properties first, and "evt_ver" writes the SoC revision file, so the platform-dependent
// paths are reached from the input too.
//
// A key written twice in the main file ends the process by design (the database's duplicate
// rule); the input is therefore rewritten with one occurrence per key, except for the keys
// the configuration reads by occurrence.

#include "config/lal_chip_types.h"
#include "config/lal_chipcfg.h"
#include "config/lal_config.h"
#include "fuzz/fuzz_quiet_log.h"
#include "util/cfg_line.h"
#include "util/cfgfile.h"
#include "util/config_mgr.h"

#include <platform/temp_folder.h>
#include <sys/system_properties.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

constexpr char kGpsCfg[] = "/vendor/etc/gnss/gps.cfg";
std::string g_root;

constexpr const char* kRepeatable[] = {"user_ports_tcp_name", "user_ports_tcp_port", "user_ports_tcp_host",
                                       "gnss_device_patch_address", "gnss_device_patch_file"};
constexpr const char* kProperties[] = {"ro.hardware",
                                       "ro.product.name",
                                       "ro.product.model",
                                       "ro.product.vendor.model",
                                       "ro.product.vendor.device",
                                       "ro.carrier.sales_code",
                                       "ro.carrier.country_code",
                                       "ro.carrier.countryiso_code",
                                       "persist.sys.carrier_network_path"};

bool repeatable(const char* key) {
    for (const char* k : kRepeatable)
        if (cfg_same_key(k, key)) return true;
    return false;
}

void write_file(const std::string& host_path, const std::string& text) {
    FILE* f = fopen(host_path.c_str(), "wb");
    if (!f) abort();
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

void make_dirs(const std::string& path) {
    for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; at++) mkdir(path.substr(0, at).c_str(), 0700);
}

// The input's pairs as a file with one occurrence per key (repeatable keys keep all).
std::string without_duplicates(const cfgfile_t* layer) {
    std::string out;
    for (int i = 0; i < layer->count; i++) {
        const cfg_pair_t& p = layer->entries[i];
        bool seen = false;
        for (int j = 0; j < i && !seen; j++) seen = cfg_same_key(layer->entries[j].key, p.key);
        if (seen && !repeatable(p.key)) continue;
        out += p.key;
        out += '=';
        out += p.value;
        out += '\n';
    }
    return out;
}

void check(bool ok) {
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static const platform::TempVendorRoot root("gnss_host_config_fuzz");  // removed at exit
    if (!root.ok()) abort();
    g_root = root.path();
    make_dirs(g_root + kGpsCfg);
    make_dirs(g_root + LAL_EVT_VER_FILE);
    fuzz_support::quiet_log();
    config_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    write_file(g_root + kGpsCfg, std::string(reinterpret_cast<const char*>(data), size));
    cfgfile_t* scratch = cfgfile_create();
    cfgfile_read(scratch, kGpsCfg);
    carrier_cfgfile_reset();
    write_file(g_root + kGpsCfg, without_duplicates(scratch));

    // Cleared first: a value too long for a property is refused and would leave the previous
    // input's value behind.
    for (const char* name : kProperties) {
        __system_property_set(name, "");
        __system_property_set(name, cfgfile_string(scratch, name, ""));
    }
    const char* evt = cfgfile_value(scratch, "evt_ver", 0);
    if (evt) write_file(g_root + LAL_EVT_VER_FILE, evt);
    else unlink((g_root + LAL_EVT_VER_FILE).c_str());
    const std::string other_path = cfgfile_string(scratch, "fuzz_path", kGpsCfg);
    cfgfile_delete(scratch);

    read_config(check_for_custom_configfile(kGpsCfg));
    lal_host_config_t* config = lal_get_host_config();
    check(config->user_config.num_ports >= 0 && config->user_config.num_ports <= LAL_MAX_USER_PORTS);
    check(config->device_cfg.num_patches >= 0 && config->device_cfg.num_patches <= LAL_MAX_PATCHES);
    check(config->texts.used <= sizeof config->texts.bytes);
    for (int i = 0; i < config->user_config.num_ports; i++) {
        const lal_port_config_t& port = config->user_config.ports[i];
        check(memchr(port.name, 0, sizeof port.name) != nullptr);
        if (port.port.tcp.host) (void)strlen(port.port.tcp.host);
        if (port.port.tcp.port) (void)strlen(port.port.tcp.port);
    }
    check(memchr(config->device_cfg.chip_type, 0, sizeof config->device_cfg.chip_type) != nullptr);

    lal_chipcfg_t* block = &config->device_cfg.chipcfg;
    lal_chipcfg_generate(block);
    check(block->structureSize == LAL_CHIPCFG_SIZE);
    chip_config_parser(block);
    dump_chip_cfg_to_log();

    const char* variant = check_for_custom_configfile(other_path.c_str());
    check(variant != nullptr && strlen(variant) < 4096);

    carrier_cfgfile_reset();
    return 0;
}
