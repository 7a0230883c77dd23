// Arbitrary text as configuration: through the string parser into a layer, through the file
// reader (main layer and carrier blocks) and then through every getter over the keys the
// text itself names.

#include "fuzz/fuzz_quiet_log.h"
#include "util/cfgfile.h"
#include "util/config_mgr.h"

#include <platform/temp_folder.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

std::string g_file;  // host path of "/vendor/etc/gnss/gps.cfg" below a private root

void query(const char* key) {
    char buffer[512];
    int32_t values[8];
    config_key_present(key);
    config_int(key, 5);
    config_int64(key, 5);
    config_bool(key, 1);
    const char* s = config_string(key, "d");
    if (s) (void)strlen(s);
    config_string_iteration(key, 1, "d");
    config_int_iteration(key, 1, 3);
    config_bool_iteration(key, 1, 0);
    config_string_ignore_blank(key, "d");
    config_csv_int32_values(key, 8, values);
    for (int id : {-1, 0, 3, 8, 9}) {
        carrier_config_int(id, key, 1);
        carrier_config_bool(id, key, 1);
        carrier_config_string(id, key, "d");
    }
    config_tmp_value(key, key, buffer, sizeof buffer);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static const platform::TempVendorRoot root("gnss_config_fuzz");  // removed at exit
    if (!root.ok()) abort();
    std::string dir = root.path() + "/vendor";
    mkdir(dir.c_str(), 0700);
    dir += "/etc";
    mkdir(dir.c_str(), 0700);
    dir += "/gnss";
    mkdir(dir.c_str(), 0700);
    g_file = dir + "/gps.cfg";
    fuzz_support::quiet_log();
    config_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    FILE* f = fopen(g_file.c_str(), "wb");
    if (!f) return 0;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);

    // The main layer (4) is left alone: a key written twice there ends the process by design.
    config_set_file("/vendor/etc/gnss/gps.cfg", 3);
    std::string mutable_text = text;
    config_update_string(mutable_text.data(), 2);

    char serial[256];
    config_serialize_db(serial, sizeof serial, 2);
    config_serialize_db(serial, sizeof serial, 3);
    for (int id = 0; id < CFG_CARRIER_TABLES; id++) carrier_config_serialize_by_id(id, serial, sizeof serial);

    // Ask for the key-looking tokens of the input (the first 16 are plenty to reach every
    // getter path).
    size_t start = 0;
    int asked = 0;
    for (size_t i = 0; i <= text.size() && asked < 16; i++) {
        if (i == text.size() || text[i] == '\n' || text[i] == '=') {
            asked++;
            std::string key = text.substr(start, i - start);
            query(key.c_str());
            start = i + 1;
        }
    }
    query("debug_dir");
    query("gnss_data_dir");

    config_drop_database(2);
    config_drop_database(3);
    carrier_cfgfile_reset();
    return 0;
}
