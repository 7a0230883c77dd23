// The provisioning application's command table: one row per command identifier.
#pragma once

#include "common/shell/cmd_table.h"

#include <cstddef>

extern const CmdEntry provCommandTable[];
extern const size_t provCommandCount;
