/*
 * Answers settings from an array of parsed layers, where the lowest-numbered layer holding a key
 * wins. The plain number, flag and presence getters first test the main layer for a doubled key,
 * then call their _iteration forms with occurrence 0; those pick a layer and let it convert the
 * text. Writers empty or edit one layer at a time. Carrier getters bypass the layers and read the
 * table chosen by id. Layers and tables are reached under one mutex, taken inside each entry
 * point, so callers do no locking.
 */
#include "util/config_mgr.h"

#include "util/cfgfile.h"
#include "util/log/lal_assert.h"
#include "util/log/lal_log.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr char kSource[] = "gnss_core/orvo_host/util/config_mgr";
constexpr char kDoesntExist[] = "Doesn't Exist";

// Made statically rather than in config_init: getters run before it (the HAL open logs, and
// so reads "force_instant_logging", before it reads the configuration), and re-making a
// mutex another thread may hold is undefined.
pthread_mutex_t g_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
// Guarded by g_mutex. An entry is null until config_init or the first write to that layer, and
// readers hand the null on to the cfgfile functions.
cfgfile_t* g_layers[CONFIG_LAYERS];

// Set while this thread raises a duplicate-key assertion: the assertion logs, the log reads
// "force_instant_logging", and a duplicated "force_instant_logging" would otherwise assert
// again without end.
thread_local bool t_raising_duplicate = false;

// Holds the mutex for a scope, so early returns release it too. Nesting on one thread works
// because the mutex is recursive.
class Locked {
public:
    Locked() { pthread_mutex_lock(&g_mutex); }
    ~Locked() { pthread_mutex_unlock(&g_mutex); }
    // A copy would unlock the mutex a second time.
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

// Turns an out-of-range number into null, so the single-layer readers need no range test of their
// own. Call it with the lock held.
cfgfile_t* layer(int db) { return db >= 0 && db < CONFIG_LAYERS ? g_layers[db] : nullptr; }

// The first layer holding occurrence n of key, or null.
const cfgfile_t* first_layer_with(const char* key, int n) {
    // Occurrences are counted within a layer, not across layers: with a key once in layer 1 and
    // twice in layer 4, n = 0 finds layer 1 and n = 1 finds layer 4.
    for (int db = 0; db < CONFIG_LAYERS; db++)
        if (cfgfile_key_present_iteration(g_layers[db], key, n)) return g_layers[db];
    return nullptr;
}

// Call with the lock held. Texts handed out earlier from this layer become invalid here.
void replace_layer(int db) {
    cfgfile_delete(g_layers[db]);
    g_layers[db] = cfgfile_create();
}

bool is_directory_key(const char* key) { return !strcmp(key, "debug_dir") || !strcmp(key, "gnss_data_dir"); }

// Under "/data/vendor/" and no ".." component, so the folder cannot climb out of it.
bool acceptable_directory(const char* value) {
    // The closing slash is part of the 13 characters compared, so "/data/vendorx/" is refused.
    static constexpr char kRoot[] = "/data/vendor/";
    if (strncmp(value, kRoot, sizeof kRoot - 1) != 0) return false;
    // Walks the components between slashes. "/data/vendor/a/../b" is refused at its fourth name,
    // while "..a" passes because its length is 3, not 2.
    for (const char* p = value; *p;) {
        const char* end = strchr(p, '/');
        size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.') return false;
        if (!end) break;
        p = end + 1;
    }
    return true;
}

bool duplicated_in_main(const char* key) { return check_for_duplicate_key_in_db(key, CONFIG_MAIN_DB) != 0; }

}  // namespace

extern "C" {

void config_init(void) {
    Locked lock;
    for (int db = 0; db < CONFIG_LAYERS; db++) replace_layer(db);
}

// The layer is emptied before the file is opened, so a failed read does not leave the old settings
// in force. A null path just empties it.
int config_set_file(const char* path, int db) {
    if (db < 0 || db >= CONFIG_LAYERS) return 0;
    Locked lock;
    replace_layer(db);
    return path ? cfgfile_read(g_layers[db], path) : 1;
}

void config_update_string(char* text, int db) {
    if (db < 0 || db >= CONFIG_LAYERS) return;
    Locked lock;
    // Lets a write come before config_init. Unlike config_set_file, this keeps what the layer
    // already holds.
    if (!g_layers[db]) g_layers[db] = cfgfile_create();
    cfgfile_read_string(g_layers[db], text);
}

void config_replace_db(const char* key, const char* value, int db) {
    if (db < 0 || db >= CONFIG_LAYERS) return;
    Locked lock;
    if (!g_layers[db]) g_layers[db] = cfgfile_create();
    cfgfile_replace(g_layers[db], key, value);
}

// Leaves a fresh layer in place, not a null entry.
void config_drop_database(int db) {
    if (db < 0 || db >= CONFIG_LAYERS) return;
    Locked lock;
    replace_layer(db);
}

int config_serialize_db(char* dst, size_t len, int db) {
    Locked lock;
    return cfgfile_serialize_db(layer(db), dst, len);
}

int check_for_duplicate_key_in_db(const char* key, int db) {
    bool duplicated;
    {
        Locked lock;
        // Occurrences count from 0, so finding number 1 means the key has a second entry.
        duplicated = cfgfile_key_present_iteration(layer(db), key, 1);
    }
    if (!duplicated) return 0;
    // The lock is already released here, so other threads can read settings while the assertion
    // runs. A nested call on this thread skips the assertion but still returns 1.
    if (!t_raising_duplicate) {
        t_raising_duplicate = true;
        char message[64];
        // A long key is cut to fit: with a one-digit db, 27 characters of key leave room for the
        // whole message.
        snprintf(message, sizeof message, "KEY:%s has multiple entries in DB:%d!!!", key, db);
        lal_util_assert(message, kSource, 110);
        t_raising_duplicate = false;
    }
    return 1;
}

int config_key_present(const char* key) {
    if (duplicated_in_main(key)) return 0;
    return config_key_present_iteration(key, 0);
}

int config_int(const char* key, int def) {
    // Tested before the search, so a key doubled in layer 4 gives the default even when layer 0
    // holds it once.
    if (duplicated_in_main(key)) return def;
    return config_int_iteration(key, 0, def);
}

int64_t config_int64(const char* key, int64_t def) {
    if (duplicated_in_main(key)) return def;
    return config_int64_iteration(key, 0, def);
}

int config_bool(const char* key, int def) {
    if (duplicated_in_main(key)) return def;
    return config_bool_iteration(key, 0, def);
}

// Makes no duplicate test: the first entry of a layer is used. The default is returned as given,
// even for a directory key.
const char* config_string(const char* key, const char* def) {
    if (!key) return def;
    Locked lock;
    const bool directory = is_directory_key(key);
    for (int db = 0; db < CONFIG_LAYERS; db++) {
        const char* value = cfgfile_value(g_layers[db], key, 0);
        if (!value) continue;
        if (directory && !acceptable_directory(value)) continue;
        return value;
    }
    return def;
}

int config_key_present_iteration(const char* key, int n) {
    Locked lock;
    return first_layer_with(key, n) != nullptr;
}

int config_int_iteration(const char* key, int n, int def) {
    Locked lock;
    // Choosing the layer and reading it share one lock, so the layer cannot be replaced in
    // between.
    const cfgfile_t* found = first_layer_with(key, n);
    return found ? cfgfile_int_iteration(found, key, n, def) : def;
}

const char* config_string_iteration(const char* key, int n, const char* def) {
    Locked lock;
    const cfgfile_t* found = first_layer_with(key, n);
    return found ? cfgfile_string_iteration(found, key, n, def) : def;
}

int config_bool_iteration(const char* key, int n, int def) {
    Locked lock;
    const cfgfile_t* found = first_layer_with(key, n);
    return found ? cfgfile_bool_iteration(found, key, n, def) : def;
}

int64_t config_int64_iteration(const char* key, int n, int64_t def) {
    Locked lock;
    const cfgfile_t* found = first_layer_with(key, n);
    if (!found) return def;
    // Text that is not a number gives 0, not def; "12abc" gives 12, and values out of range clamp
    // to the 64-bit limits. strtoll needs a non-null text, hence the test above.
    return strtoll(cfgfile_value(found, key, n), nullptr, 10);
}

int config_key_present_in_db(const char* key, int db) { return config_key_present_iteration_in_db(key, 0, db); }

int config_key_present_iteration_in_db(const char* key, int n, int db) {
    Locked lock;
    return cfgfile_key_present_iteration(layer(db), key, n);
}

int config_int_in_db(const char* key, int def, int db) { return config_int_iteration_in_db(key, 0, def, db); }

int config_int_iteration_in_db(const char* key, int n, int def, int db) {
    Locked lock;
    return cfgfile_int_iteration(layer(db), key, n, def);
}

const char* config_string_ignore_blank(const char* key, const char* def) {
    Locked lock;
    for (int db = 0; db < CONFIG_LAYERS; db++) {
        const char* value = cfgfile_value(g_layers[db], key, 0);
        // A blank entry does not hide a later layer: blank in layer 0 and "x" in layer 4 gives
        // "x".
        if (value && *value) return value;
    }
    return def;
}

int config_key_present_ignore_blank(const char* key) {
    return strcmp(config_string_ignore_blank(key, kDoesntExist), kDoesntExist) != 0;
}

// Returns how many numbers were stored, at most max, and 0 for a null out. Empty fields are
// skipped, so "1,,3" stores 1 and 3 and returns 2.
int config_csv_int32_values(const char* key, int max, int32_t* out) {
    char copy[256];
    {
        Locked lock;
        const cfgfile_t* found = first_layer_with(key, 0);
        if (!found) {
            log_uni_text_stated_source_util(LAL_LOG_INFO, "KEY %s: Nothing Found!\n", key);
            return 0;
        }
        // strtok_r writes into its input, so it works on a copy, which also lets the lock go
        // before parsing. Text past 255 characters is cut.
        snprintf(copy, sizeof copy, "%s", cfgfile_value(found, key, 0));
    }
    int count = 0;
    char* save = nullptr;
    for (char* token = strtok_r(copy, ",", &save); token && out && count < max; token = strtok_r(nullptr, ",", &save))
        out[count++] = static_cast<int32_t>(strtol(token, nullptr, 10));
    log_uni_text_stated_source_util(LAL_LOG_INFO, "KEY %s: TokenCount=%d\n", key, count);
    return count;
}

int config_tmp_value(const char* key, const char* line, char* out, size_t outlen) {
    Locked lock;
    return cfgfile_tmp_value(key, line, out, outlen);
}

// The table is looked up and read under the same lock. A key missing from it is not searched for
// in the layers.
int carrier_config_key_present(int id, const char* key) {
    Locked lock;
    return carrier_cfgfile_key_present(carrier_cfgfile_table(id), key);
}

int carrier_config_int(int id, const char* key, int def) {
    Locked lock;
    return carrier_cfgfile_int(carrier_cfgfile_table(id), key, def);
}

int carrier_config_bool(int id, const char* key, int def) {
    Locked lock;
    return carrier_cfgfile_bool(carrier_cfgfile_table(id), key, def);
}

const char* carrier_config_string(int id, const char* key, const char* def) {
    Locked lock;
    return carrier_cfgfile_string(carrier_cfgfile_table(id), key, def);
}

int carrier_config_serialize_by_id(int id, char* dst, size_t len) {
    Locked lock;
    return carrier_cfgfile_serialize_by_id(id, dst, len);
}

}  // extern "C"
