// The configuration database: every setting of the GNSS host library is a key=value text
// read at its point of use with a getter and the caller's default, so a missing file or key
// never stops the library. Five layers are searched in the order 0, 1, 2, 3, 4 (layer 4
// holds the main configuration file; 0..3 are filled only on request); nine carrier tables
// hold the carrier blocks of the file. One recursive mutex serialises every call: the log
// lines written while it is held read "force_instant_logging" through config_int again.
//
// Getters answer their defaults before config_init. Texts returned by the string getters
// belong to the layer and stay valid until that layer is replaced or changed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define CONFIG_LAYERS 5
#define CONFIG_MAIN_DB 4

extern "C" {

void config_init(void);
int config_set_file(const char* path, int db);  // 1 when read (or no path), 0 when not opened
void config_update_string(char* text, int db);  // cuts text into lines in place
void config_replace_db(const char* key, const char* value, int db);
void config_drop_database(int db);
int config_serialize_db(char* dst, size_t len, int db);

// A key written twice in the main file makes these four answer absent or the default, after
// a fatal assertion (the process ends a second later).
int config_key_present(const char* key);
int config_int(const char* key, int def);
int64_t config_int64(const char* key, int64_t def);
int config_bool(const char* key, int def);
// "debug_dir" and "gnss_data_dir" name folders whose files are created and deleted: a value
// is taken only when it lies under "/data/vendor/" without a ".." component; otherwise the
// search goes on to the next layer and ends with the default.
const char* config_string(const char* key, const char* def);

int config_key_present_iteration(const char* key, int n);
int config_int_iteration(const char* key, int n, int def);
const char* config_string_iteration(const char* key, int n, const char* def);
int config_bool_iteration(const char* key, int n, int def);
int64_t config_int64_iteration(const char* key, int n, int64_t def);

int config_key_present_in_db(const char* key, int db);
int config_key_present_iteration_in_db(const char* key, int n, int db);
int config_int_in_db(const char* key, int def, int db);
int config_int_iteration_in_db(const char* key, int n, int def, int db);

const char* config_string_ignore_blank(const char* key, const char* def);
int config_key_present_ignore_blank(const char* key);
int config_csv_int32_values(const char* key, int max, int32_t* out);
int config_tmp_value(const char* key, const char* line, char* out, size_t outlen);
int check_for_duplicate_key_in_db(const char* key, int db);

int carrier_config_key_present(int id, const char* key);
int carrier_config_int(int id, const char* key, int def);
int carrier_config_bool(int id, const char* key, int def);
const char* carrier_config_string(int id, const char* key, const char* def);
int carrier_config_serialize_by_id(int id, char* dst, size_t len);

}  // extern "C"
