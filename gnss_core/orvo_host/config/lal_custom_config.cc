// Carrier variants of the configuration file: a device sold through certain carriers reads
// "<name>_CA.cfg", "<name>_KDI.cfg" or "<name>_CDMA.cfg" beside the given file when it exists.

#include "config/lal_config.h"

#include "util/file_util.h"
#include "util/log/lal_log.h"

#include <sys/system_properties.h>

#include <stdio.h>
#include <string.h>

namespace {

constexpr char kFn[] = "check_for_custom_configfile";
constexpr size_t kCandidateSize = 128;

// Kept for the life of the process: the caller reads the answer after this returns.
char g_candidate[kCandidateSize];

constexpr const char* kCdmaCarriers[] = {"VZW", "SPR", "USC", "BST", "VMU", "XAS",
                                         "CCT", "CHA", "TFV", "ACG", "LRA", "VPP"};

void read_property(const char* name, char* value) {
    __system_property_get(name, value);
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: %s: (%s) len=%d", kFn, name, value,
                                    static_cast<int>(strlen(value)));
}

// "<path before its last dot><suffix><last dot onwards>" when it fits the buffer and exists.
void try_candidate(const char* path, const char* suffix) {
    if (strlen(path) + strlen(suffix) >= kCandidateSize) return;
    memset(g_candidate, 0, sizeof g_candidate);
    const char* dot = strrchr(path, '.');
    if (!dot || dot == path) return;
    snprintf(g_candidate, sizeof g_candidate, "%.*s%s%s", static_cast<int>(dot - path), path, suffix, dot);
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: custom config file: %s", kFn, g_candidate);
    if (!file_exists(g_candidate)) {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: custom config file not found, use: %s", kFn, path);
        memset(g_candidate, 0, sizeof g_candidate);
    }
}

// The first carrier code that appears after a "/" (not at the very start), or null.
const char* cdma_carrier(const char* network_path) {
    if (!*network_path) return nullptr;
    for (const char* code : kCdmaCarriers) {
        const char* at = strstr(network_path, code);
        if (at && at > network_path && at[-1] == '/') return code;
    }
    return nullptr;
}

}  // namespace

extern "C" {

const char* check_for_custom_configfile(const char* path) {
    char country[PROP_VALUE_MAX] = "";
    char country_iso[PROP_VALUE_MAX] = "";
    char sales[PROP_VALUE_MAX] = "";
    char network[PROP_VALUE_MAX] = "";
    char network_path[PROP_VALUE_MAX] = "";
    read_property("ro.carrier.country_code", country);
    read_property("ro.carrier.countryiso_code", country_iso);
    read_property("ro.carrier.sales_code", sales);
    read_property("ro.carrier.network_code", network);
    read_property("persist.sys.carrier_network_path", network_path);

    memset(g_candidate, 0, sizeof g_candidate);
    if (!path) return path;

    if (!strcmp(country, "Canada") || !strcmp(country_iso, "CA")) {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: CA carrier identified", kFn);
        try_candidate(path, "_CA");
    }
    if (!strcmp(sales, "KDI")) {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: KDI carrier identified", kFn);
        try_candidate(path, "_KDI");
    }
    if (const char* code = cdma_carrier(network_path)) {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: CDMA carrier: %s", kFn, code);
        try_candidate(path, "_CDMA");
    }
    return g_candidate[0] ? g_candidate : path;
}

}  // extern "C"
