// Carrier tables: settings from the carrier blocks of the configuration file, one table per
// carrier id (0..8). A block names its carrier with a "GNSS_CARRIER_ID" line; the id stays
// current across blocks and files until another valid id appears.

#include "util/cfg_line.h"
#include "util/cfgfile.h"
#include "util/ex_alloc.h"
#include "util/log/lal_log.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Each entry owns the heap copies of its key and value, which carrier_cfgfile_reset frees.
cfgfile_t g_tables[CFG_CARRIER_TABLES];
// CFG_NO_CARRIER is 9, one past the last id, so valid_id refuses it and no table is chosen until
// an id line has been read.
int g_current_id = CFG_NO_CARRIER;

bool valid_id(int id) { return id >= 0 && id < CFG_CARRIER_TABLES; }

// The id is written in decimal; anything else leaves the current id unchanged.
bool parse_carrier_id(const char* text, int* id) {
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    // The end checks refuse empty text and trailing characters. Comparing v with its int cast
    // refuses a number that is valid only after narrowing: with a 64-bit long, 4294967297 would
    // otherwise pass as 1.
    if (end == text || *end != '\0' || !valid_id(static_cast<int>(v)) || v != static_cast<int>(v)) return false;
    *id = static_cast<int>(v);
    return true;
}

// Takes over the pair's heap strings. The block is reallocated for each entry, so an entries
// pointer read earlier is stale afterwards, while the strings themselves stay where they are.
void append(cfgfile_t* table, cfg_pair_t pair) {
    auto* entries = static_cast<cfg_pair_t*>(ExMalloc((static_cast<size_t>(table->count) + 1) * sizeof(cfg_pair_t)));
    if (table->count) memcpy(entries, table->entries, static_cast<size_t>(table->count) * sizeof(cfg_pair_t));
    entries[table->count++] = pair;
    ExFree(table->entries);
    table->entries = entries;
}

}  // namespace

void carrier_cfgfile_parse_and_add(const char* line) {
    cfg_pair_t pair;
    if (!cfg_parse_pair(line, CFG_PARSE_CARRIER, &pair)) return;
    // Only the first 15 characters are compared, so a longer key that begins with this name is
    // handled as an id line too.
    if (strncmp(pair.key, "GNSS_CARRIER_ID", 15) == 0) {
        int id;
        if (parse_carrier_id(pair.value, &id)) {
            g_current_id = id;
            log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: cur_id=%d", "carrier_cfgfile_parse_and_add", id);
        }
        // An id line is not stored in a table, so its copies are released here whether or not the
        // id was valid.
        cfg_pair_free(&pair);
        return;
    }
    if (!valid_id(g_current_id)) {
        cfg_pair_free(&pair);  // no carrier named yet
        return;
    }
    log_uni_text_stated_source_util(LAL_LOG_INFO, "cc[%d] Key Added KEY:%s <==> Value:%s", g_current_id, pair.key,
                                    pair.value);
    // Ownership moves to the table, hence no cfg_pair_free on this path. A repeated key is kept as
    // a further entry, and the typed reads below return the first one.
    append(&g_tables[g_current_id], pair);
}

extern "C" {

const cfgfile_t* carrier_cfgfile_table(int id) { return valid_id(id) ? &g_tables[id] : nullptr; }

int carrier_cfgfile_key_present(const cfgfile_t* table, const char* key) { return cfgfile_key_present(table, key); }

int carrier_cfgfile_int(const cfgfile_t* table, const char* key, int def) {
    const char* value = cfgfile_value(table, key, 0);
    if (!value) return def;
    int32_t v;
    if (cfg_parse_int(value, &v)) return v;
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Unable to Parse Key %s using retrived Value %s into an int", key,
                                    value);
    return def;
}

// An absent key gives def, text that is not an integer gives 0 whatever def is, and an integer
// such as 2 gives def again.
int carrier_cfgfile_bool(const cfgfile_t* table, const char* key, int def) {
    const char* value = cfgfile_value(table, key, 0);
    if (!value) return def;
    int32_t v;
    if (!cfg_parse_int(value, &v)) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "Unable to Parse Key %s using retrived Value %s into an int",
                                        key, value);
        return 0;
    }
    if (v == 0 || v == 1) return v;
    log_uni_text_stated_source_util(LAL_LOG_INFO,
                                    "Key %s using retrived Value %s which doesn't translate into a bool value", key,
                                    value);
    return def;
}

const char* carrier_cfgfile_string(const cfgfile_t* table, const char* key, const char* def) {
    return cfgfile_string(table, key, def);
}

int carrier_cfgfile_serialize_by_id(int id, char* dst, size_t len) {
    log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: cID=%d", "carrier_cfgfile_serialize_by_id", id);
    if (!dst || len == 0) return 0;
    memset(dst, 0, len);
    const cfgfile_t* table = carrier_cfgfile_table(id);
    if (!table) return 0;
    size_t used = 0;
    for (int32_t i = 0; i < table->count; i++) {
        const cfg_pair_t& e = table->entries[i];
        if (!e.key || !e.value) continue;
        size_t n = strlen(e.key) + 1 + strlen(e.value) + 1;
        // One byte must remain for the terminator: with len 8, the first "a=1" line takes 4 bytes,
        // and a second would reach 8 and is left out. A shorter entry further on may still fit.
        if (used + n >= len) continue;
        snprintf(dst + used, len - used, "%s=%s\n", e.key, e.value);
        used += n;
    }
    // This is the number of entries in the table, including those left out above, so it does not
    // tell how many lines were written.
    return table->count;
}

// The tables are static, so pointers from carrier_cfgfile_table remain usable and now show an
// empty table; strings read from them earlier do not survive.
void carrier_cfgfile_reset(void) {
    for (auto& table : g_tables) {
        for (int32_t i = 0; i < table.count; i++) cfg_pair_free(&table.entries[i]);
        ExFree(table.entries);
        table.entries = nullptr;
        table.count = 0;
    }
    g_current_id = CFG_NO_CARRIER;
}

}  // extern "C"
