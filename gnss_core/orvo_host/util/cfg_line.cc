/*
 * Turns one line of configuration text into a heap-allocated key=value pair. The line is copied to
 * a stack buffer, trimmed and checked, then split at its first '=', and both halves are trimmed
 * again before translation. The mode decides which key lookup is used and whether its result
 * replaces the written key. The caller owns a returned pair and either releases it with
 * cfg_pair_free or hands it on to a table.
 */
#include "util/cfg_line.h"

#include "util/ex_alloc.h"
#include "util/log/lal_log.h"
#include "util/string_util.h"
#include "util/time_util.h"

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Codes 9 to 13 run from tab to carriage return, so a CRLF line ending is trimmed as well.
bool is_blank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Copies the line into a work buffer (at most 1023 characters) and trims it.
char* trimmed_copy(const char* line, char (&work)[CFG_LINE_SIZE]) {
    QmnStrNCpyZero(work, line ? line : "", sizeof work);
    return removewhitespace(work);
}

bool accepted_trimmed(const char* t) {
    return t[0] != '#' && strlen(t) > 1 && strchr(t, '=') && t[0] != '=';
}

}  // namespace

// A null key matches nothing, not even another null.
bool cfg_same_key(const char* a, const char* b) { return a && b && strncmp(a, b, CFG_KEY_MATCH) == 0; }

bool cfg_line_accepted(const char* line) {
    char work[CFG_LINE_SIZE];
    return accepted_trimmed(trimmed_copy(line, work));
}

bool cfg_parse_pair(const char* line, cfg_parse_mode_t mode, cfg_pair_t* pair) {
    char work[CFG_LINE_SIZE];
    char* text = trimmed_copy(line, work);
    if (!accepted_trimmed(text)) return false;
    // accepted_trimmed has made sure that an '=' exists. Later ones belong to the value: "A=b=c"
    // gives key A and value "b=c".
    char* eq = strchr(text, '=');
    *eq = '\0';
    char* value = eq + 1;
    if (char* nl = strchr(value, '\n')) *nl = '\0';
    const char* key = removewhitespace(text);
    value = removewhitespace(value);
    const char* converted = convert_Value(value);
    if (!*key) return false;

    if (mode == CFG_PARSE_CARRIER) {
        if (const char* local = get_carrier_equivalent(key)) key = local;
    } else {
        if (const char* local = get_MCD_Equivalent(key)) {
            log_uni_text_stated_source_util(LAL_LOG_INFO, "Converting MCD Key %s to Local Key %s", key, local);
            if (mode == CFG_PARSE_TRANSLATE) key = local;
        }
        // The emergency state arrives as "SMS"; what the glue needs is when it began.
        if (!strcmp(key, "IsUeInEmergency") && !strcmp(converted, "SMS")) {
            char now[24];
            snprintf(now, sizeof now, "%" PRId64, getSystemTimeMS() / 1000);
            pair->key = ExStrDup("EmergencySmsTime");
            pair->value = ExStrDup(now);
            return true;
        }
    }
    pair->key = ExStrDup(key);
    // converted may point into the stack buffer or at a literal, so the pair needs its own copy
    // before this function returns.
    pair->value = ExStrDup(converted);
    return true;
}

void cfg_pair_free(cfg_pair_t* pair) {
    ExFree(pair->key);
    ExFree(pair->value);
    pair->key = pair->value = nullptr;
}

extern "C" {

// The result may lie past the start of the buffer, so a heap caller must keep the original pointer
// for freeing.
char* removewhitespace(char* text) {
    if (!text) return text;
    while (is_blank(*text)) text++;
    size_t n = strlen(text);
    while (n && is_blank(text[n - 1])) text[--n] = '\0';
    return text;
}

const char* convert_Value(const char* text) {
    if (!text) return text;
    if (!strcmp(text, "TRUE")) return "1";
    if (!strcmp(text, "FALSE")) return "0";
    return text;
}

int cfg_parse_int(const char* text, int32_t* out) {
    // strtoll skips leading blanks by itself, so they have to be refused here to keep the parse
    // strict.
    if (!text || !*text || is_blank(*text)) return 0;
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0') return 0;
    // 4294967295 passes and is stored as -1, while 4294967296 and -2147483649 are refused.
    if (v < INT32_MIN || v > static_cast<long long>(UINT32_MAX)) return 0;
    *out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return 1;
}

}  // extern "C"
