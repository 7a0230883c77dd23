// Parsing of one configuration line into a key=value pair (shared by the layers, the
// carrier tables and config_tmp_value).
#pragma once

#include "util/cfgfile.h"

enum cfg_parse_mode_t {
    CFG_PARSE_FILE,       // MCD keys looked up and logged, kept as written
    CFG_PARSE_TRANSLATE,  // MCD keys become local keys (string updates, config_tmp_value)
    CFG_PARSE_CARRIER,    // no MCD step, no emergency rule; carrier keys become local keys
};

// After trimming: not "#...", longer than one character, has "=", does not begin with "=".
bool cfg_line_accepted(const char* line);
// Fills `pair` with heap copies; false for a line that is not accepted or has an empty key.
bool cfg_parse_pair(const char* line, cfg_parse_mode_t mode, cfg_pair_t* pair);
void cfg_pair_free(cfg_pair_t* pair);
bool cfg_same_key(const char* a, const char* b);

// A line inside a carrier block: sets the current carrier id or adds to its table
// (carrier_config.cc).
void carrier_cfgfile_parse_and_add(const char* line);
