// One layer of the configuration database: key=value text pairs in insertion order, read
// from a file or a text. A key may occur several times (occurrence 0 is the first). No
// locking here: the configuration manager (config_mgr.h) serialises every layer it owns.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define CFG_LINE_SIZE 1024  // a line keeps at most 1023 characters
#define CFG_KEY_MATCH 255   // keys match on their first 255 characters
#define CFG_CARRIER_TABLES 9
#define CFG_NO_CARRIER 9

extern "C" {

struct cfg_pair_t {
    char* key;    // heap copy owned by the layer
    char* value;  // heap copy owned by the layer
};

struct cfgfile_t {
    cfg_pair_t* entries;
    int32_t count;
};

cfgfile_t* cfgfile_create(void);
void cfgfile_delete(cfgfile_t* layer);  // null accepted
// Reads a file (a device path); carrier blocks go to the carrier tables. 1, or 0 when the
// file cannot be opened.
int cfgfile_read(cfgfile_t* layer, const char* path);
// Parses a text of lines (cut at each newline, in place) with MCD-key translation; a later
// line for a key replaces the earlier value. Returns the number of pairs stored.
int cfgfile_read_string(cfgfile_t* layer, char* text);
void cfgfile_add(cfgfile_t* layer, const char* key, const char* value);
void cfgfile_add_entry(cfgfile_t* layer, cfg_pair_t pair);  // takes over existing heap copies
void cfgfile_replace(cfgfile_t* layer, const char* key, const char* value);

int cfgfile_key_present(const cfgfile_t* layer, const char* key);
int cfgfile_key_present_iteration(const cfgfile_t* layer, const char* key, int n);
int cfgfile_int(const cfgfile_t* layer, const char* key, int def);
int cfgfile_int_iteration(const cfgfile_t* layer, const char* key, int n, int def);
int cfgfile_bool(const cfgfile_t* layer, const char* key, int def);
int cfgfile_bool_iteration(const cfgfile_t* layer, const char* key, int n, int def);
const char* cfgfile_string(const cfgfile_t* layer, const char* key, const char* def);
const char* cfgfile_string_iteration(const cfgfile_t* layer, const char* key, int n, const char* def);
// Occurrence n's value, or null.
const char* cfgfile_value(const cfgfile_t* layer, const char* key, int n);
int cfgfile_tmp_value(const char* key, const char* line, char* out, size_t outlen);
int cfgfile_serialize_db(const cfgfile_t* layer, char* dst, size_t len);

// Carrier tables (ids 0..8), filled from carrier blocks while a file is read.
const cfgfile_t* carrier_cfgfile_table(int id);  // null outside 0..8
int carrier_cfgfile_key_present(const cfgfile_t* table, const char* key);
int carrier_cfgfile_int(const cfgfile_t* table, const char* key, int def);
int carrier_cfgfile_bool(const cfgfile_t* table, const char* key, int def);
const char* carrier_cfgfile_string(const cfgfile_t* table, const char* key, const char* def);
int carrier_cfgfile_serialize_by_id(int id, char* dst, size_t len);
// Empties the carrier tables and forgets the current carrier id. For tests: the parser's
// current id otherwise carries over for the life of the process.
void carrier_cfgfile_reset(void);

// Text helpers of the parser.
char* removewhitespace(char* text);  // trims in place; returns the first kept character
const char* convert_Value(const char* text);  // "TRUE" -> "1", "FALSE" -> "0"
const char* get_MCD_Equivalent(const char* key);  // local key of an MCD key, or null
const char* get_carrier_equivalent(const char* key);  // local key of a carrier key, or null
// Local key -> MCD key, for writing a layer back out; null when not listed.
const char* get_MCD_key_for_local(const char* local_key);

// Strict integer literal: decimal, 0x hexadecimal or 0 octal, optional sign, the whole text.
// Values from INT32_MIN up to UINT32_MAX are taken (the upper half wraps, so an unsigned
// 32-bit setting such as an address can be written as 0xFFFFFFFF).
int cfg_parse_int(const char* text, int32_t* out);

}  // extern "C"
