// One request: decode, check, dispatch to the command's handler, answer.
#pragma once

#include <cstdint>

#include "km_commands.h"
#include "swd_transport.h"

struct swd_cb_entry {
    swd_handler handler;
    const char* name;
};

constexpr int SWD_CB_TABLE_SIZE = 46;

void tz_process_command(const km_shared_buf* in, const km_shared_buf* out);
// The handler registered for a command identifier, once the table is filled; none otherwise.
const swd_cb_entry* swd_cb_lookup(uint32_t cmd);
