// The service key manager's command table: one row per command identifier.
#pragma once

#include "common/shell/cmd_table.h"

#include <cstddef>

extern const CmdEntry skmCommandTable[];
extern const size_t skmCommandCount;
