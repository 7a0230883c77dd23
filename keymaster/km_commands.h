// The commands of the command table (km_commands.def): their named ids and their handlers. Each
// handler takes the decoded request and the response under construction and returns 0 or a
// negative keymaster error.
#pragma once

#include <cstdint>

struct KM_INDATA;
struct KM_OUTDATA;

using swd_handler = int32_t (*)(const KM_INDATA* in, KM_OUTDATA* out);

enum km_command_id : uint32_t {
#define KM_COMMAND(constant, id, handler, gate) constant = id,
#include "km_commands.def"
#undef KM_COMMAND
};

#define KM_COMMAND(constant, id, handler, gate) int32_t handler(const KM_INDATA* in, KM_OUTDATA* out);
#include "km_commands.def"
#undef KM_COMMAND
