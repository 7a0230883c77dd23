// Configuration layers: storage, typed reads, file and text input, serialisation.

#include "util/cfgfile.h"

#include "util/cfg_line.h"
#include "util/ex_alloc.h"
#include "util/log/lal_log.h"
#include "util/string_util.h"

#include <platform/paths.h>

#include <limits.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr char kCarrierBegin[] = "GNSS_CARRIER_CONFIG_BEGIN";
constexpr char kCarrierEnd[] = "GNSS_CARRIER_CONFIG_END";

// cfgfile_read applies this to the raw line, before any trimming, so a carrier marker counts only
// when it starts in the first column.
bool starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// Reads one line of at most 1023 characters. The rest of a longer line is skipped, so its
// tail is never taken for a line of its own. False at the end of the file.
bool read_line(FILE* file, char (&line)[CFG_LINE_SIZE]) {
    if (!fgets(line, sizeof line, file)) return false;
    size_t n = strlen(line);
    // A line of exactly 1023 characters also lands here: the loop then consumes just its newline,
    // which would otherwise come back as an empty line.
    if (n == sizeof line - 1 && line[n - 1] != '\n') {
        int c;
        while ((c = fgetc(file)) != EOF && c != '\n') {
        }
    }
    return true;
}

}  // namespace

extern "C" {

// An empty layer is a null entries pointer with count 0, so the block has to come back zeroed.
cfgfile_t* cfgfile_create(void) { return static_cast<cfgfile_t*>(ExCalloc(sizeof(cfgfile_t))); }

// The strings go before the block that holds their pointers. Text obtained from cfgfile_value or
// cfgfile_string belongs to the layer and ends with it.
void cfgfile_delete(cfgfile_t* layer) {
    if (!layer) return;
    for (int32_t i = 0; i < layer->count; i++) cfg_pair_free(&layer->entries[i]);
    ExFree(layer->entries);
    ExFree(layer);
}

// Appends without looking for the key, so repeated keys pile up in insertion order. The layer must
// not be null here; cfgfile_add checks that before calling.
void cfgfile_add_entry(cfgfile_t* layer, cfg_pair_t pair) {
    auto* entries = static_cast<cfg_pair_t*>(ExMalloc((static_cast<size_t>(layer->count) + 1) * sizeof(cfg_pair_t)));
    // Only the pointers are copied. The strings stay in place, so a value returned earlier remains
    // valid across an append.
    if (layer->count) memcpy(entries, layer->entries, static_cast<size_t>(layer->count) * sizeof(cfg_pair_t));
    entries[layer->count] = pair;
    ExFree(layer->entries);
    layer->entries = entries;
    layer->count++;
    log_uni_text_stated_source_util(LAL_LOG_INFO, "ConfigurationInterface Key Added ==> KEY => %s <==> Value => %s",
                                    pair.key, pair.value);
}

void cfgfile_add(cfgfile_t* layer, const char* key, const char* value) {
    if (!layer || !key) return;
    // A null value is stored as empty text, so the key still counts as present.
    cfgfile_add_entry(layer, cfg_pair_t{ExStrDup(key), ExStrDup(value ? value : "")});
}

// Changes the first occurrence only; later duplicates keep their values. A key that is not found
// is appended instead.
void cfgfile_replace(cfgfile_t* layer, const char* key, const char* value) {
    if (!layer || !key) return;
    for (int32_t i = 0; i < layer->count; i++) {
        cfg_pair_t& e = layer->entries[i];
        if (!cfg_same_key(e.key, key)) continue;
        // The copy is made before the old value is freed, so value may point at the very string
        // being replaced.
        char* copy = ExStrDup(value ? value : "");
        ExFree(e.value);
        e.value = copy;
        log_uni_text_stated_source_util(LAL_LOG_INFO,
                                        "ConfigurationInterface Key Updated ==> KEY => %s <==> Value => %s", e.key,
                                        e.value);
        return;
    }
    cfgfile_add(layer, key, value);
}

// The key test comes first, so n drops only on a match: with keys A, B, A and n = 1, the first A
// lowers n to 0, B is passed over and the second A is returned. The pointer is the layer's own and
// becomes invalid when that value is replaced.
const char* cfgfile_value(const cfgfile_t* layer, const char* key, int n) {
    if (!layer || !key || n < 0) return nullptr;
    for (int32_t i = 0; i < layer->count; i++)
        if (cfg_same_key(layer->entries[i].key, key) && n-- == 0) return layer->entries[i].value;
    return nullptr;
}

int cfgfile_key_present(const cfgfile_t* layer, const char* key) { return cfgfile_value(layer, key, 0) != nullptr; }

int cfgfile_key_present_iteration(const cfgfile_t* layer, const char* key, int n) {
    return cfgfile_value(layer, key, n) != nullptr;
}

// def covers both a missing occurrence and text that cfg_parse_int refuses, but only the second is
// logged. A value of 0xFFFFFFFF reads as -1.
int cfgfile_int_iteration(const cfgfile_t* layer, const char* key, int n, int def) {
    const char* value = cfgfile_value(layer, key, n);
    if (!value) return def;
    int32_t v;
    if (cfg_parse_int(value, &v)) return v;
    log_uni_text_stated_source_util(
        LAL_LOG_INFO,
        "Unable to Parse Key %s using retrived Value %s into an int, Please double check your Configuration!!!\n",
        key, value);
    return def;
}

int cfgfile_int(const cfgfile_t* layer, const char* key, int def) { return cfgfile_int_iteration(layer, key, 0, def); }

// Has three outcomes besides a plain 0 or 1: a missing occurrence gives def, text that is not an
// integer gives 0 regardless of def, and any other integer gives def.
int cfgfile_bool_iteration(const cfgfile_t* layer, const char* key, int n, int def) {
    const char* value = cfgfile_value(layer, key, n);
    if (!value) return def;
    int32_t v;
    if (!cfg_parse_int(value, &v)) {
        log_uni_text_stated_source_util(
            LAL_LOG_INFO,
            "Unable to Parse Key %s using retrived Value %s into an int, Please double check your Configuration!!!\n",
            key, value);
        return 0;
    }
    if (v == 0 || v == 1) return v;
    log_uni_text_stated_source_util(LAL_LOG_INFO,
                                    "Key %s using retrived Value %s which doesn't translate into a bool value, Please "
                                    "double check your Configuration!!!\n",
                                    key, value);
    return def;
}

int cfgfile_bool(const cfgfile_t* layer, const char* key, int def) { return cfgfile_bool_iteration(layer, key, 0, def); }

const char* cfgfile_string_iteration(const cfgfile_t* layer, const char* key, int n, const char* def) {
    const char* value = cfgfile_value(layer, key, n);
    // An empty stored value is returned as it is; def replaces only a missing one. Neither is
    // copied.
    return value ? value : def;
}

const char* cfgfile_string(const cfgfile_t* layer, const char* key, const char* def) {
    return cfgfile_string_iteration(layer, key, 0, def);
}

// Adds to whatever the layer already holds. After a second file, a key found in both has two
// occurrences, and reads without an index still return the one from the first file.
int cfgfile_read(cfgfile_t* layer, const char* path) {
    char host[PATH_MAX];
    FILE* file = nullptr;
    // A null layer or path, a path that cannot be resolved and a failed open all leave file null
    // and share the one exit below.
    if (layer && path && platform_path_resolve(path, host, sizeof host) >= 0) file = fopen(host, "r");
    if (!file) {
        log_uni_text_stated_source_util(LAL_LOG_INFO,
                                        "Either the file supplied was invalid or you didn't supply a file path: %s\n",
                                        path ? path : "(null)");
        return 0;
    }
    // Local to this call, so a block left open at the end of one file does not reach into the
    // next, unlike the current carrier id.
    bool in_carrier_block = false;
    char line[CFG_LINE_SIZE];
    while (read_line(file, line)) {
        if (starts_with(line, kCarrierBegin)) {
            in_carrier_block = true;
            continue;
        }
        if (starts_with(line, kCarrierEnd)) {
            in_carrier_block = false;
            continue;
        }
        if (in_carrier_block) {
            // These lines go to the process-wide carrier tables and leave this layer untouched.
            carrier_cfgfile_parse_and_add(line);
            continue;
        }
        cfg_pair_t pair;
        // The layer takes over the pair's heap copies, so nothing is freed here.
        if (cfg_parse_pair(line, CFG_PARSE_FILE, &pair)) cfgfile_add_entry(layer, pair);
    }
    fclose(file);
    return 1;
}

// Newlines in text are overwritten with terminators, so it must be writable, and it stays cut into
// lines afterwards.
int cfgfile_read_string(cfgfile_t* layer, char* text) {
    if (!layer || !text) return 0;
    int stored = 0;
    char* line = text;
    while (line) {
        char* nl = strchr(line, '\n');
        if (nl) *nl = '\0';
        cfg_pair_t pair;
        if (cfg_parse_pair(line, CFG_PARSE_TRANSLATE, &pair)) {
            cfgfile_replace(layer, pair.key, pair.value);
            // cfgfile_replace made its own copies, so the parsed pair is still owned here and has
            // to be released.
            cfg_pair_free(&pair);
            // Counts accepted lines, so two lines for the same key add two even though one entry
            // results.
            stored++;
        }
        // A text that ends in a newline yields one last empty line, which cfg_parse_pair refuses.
        line = nl ? nl + 1 : nullptr;
    }
    return stored;
}

// The key in the line is translated before the comparison, so key has to be the local name where a
// translation exists. Without a match, out keeps its previous content and the result is 0.
int cfgfile_tmp_value(const char* key, const char* line, char* out, size_t outlen) {
    if (!key || !out || outlen == 0) return 0;
    cfg_pair_t pair;
    if (!cfg_parse_pair(line, CFG_PARSE_TRANSLATE, &pair)) return 0;
    int found = cfg_same_key(pair.key, key);
    if (found) {
        QmnStrNCpyZero(out, pair.value, outlen);
    } else {
        log_uni_text_stated_source_util(LAL_LOG_INFO,
                                        "Sorry the requested key doesn't match the key that was requested!!! Requested "
                                        "=> %s <==> Retrieved =>%s\n",
                                        key, pair.key);
    }
    cfg_pair_free(&pair);
    return found;
}

int cfgfile_serialize_db(const cfgfile_t* layer, char* dst, size_t len) {
    if (!dst || len == 0) return 0;
    // Clearing the whole buffer leaves dst an empty string even when the layer is null or no entry
    // fits.
    memset(dst, 0, len);
    if (!layer) return 0;
    size_t used = 0;
    for (int32_t i = 0; i < layer->count; i++) {
        const cfg_pair_t& e = layer->entries[i];
        if (!e.key || !e.value) continue;
        const char* mcd = get_MCD_key_for_local(e.key);
        // Reverses the translation done on input; a key without an MCD name is written as stored.
        const char* key = mcd ? mcd : e.key;
        // Counts the '=' and the newline too. "a=1" needs 4 bytes, so with the terminator a len of
        // 5 is the smallest that takes it.
        size_t n = strlen(key) + 1 + strlen(e.value) + 1;
        if (used + n >= len) continue;  // does not fit: left out, later entries still tried
        snprintf(dst + used, len - used, "%s=%s\n", key, e.value);
        used += n;
        log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: %s=%s", "cfgfile_serialize_db", key, e.value);
    }
    // Entries that were skipped are counted too, so a caller cannot take this as the number of
    // lines in dst.
    return layer->count;
}

}  // extern "C"
