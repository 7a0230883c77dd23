// securechannel: the dispatcher. The record's code alone selects the command; an unknown code
// gives -20 and leaves the record untouched. A recognised code gives 1 whatever its handler
// reported: the outcome travels in the command's own result word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/cmd_table.h"

constexpr int DISPATCH_DONE = 1;

// `rec` points to CMD_RECORD_SIZE bytes.
int ta_dispatch_command(uint8_t* rec);
// The same over another table, or over the application's own when `table` is null (tests hand
// it copies of the real rows with recording handlers).
int ta_dispatch_with(const cmd_entry* table, size_t count, uint8_t* rec);

// The trailer words: the create commands note the two words behind their result field.
void cmd_note_trailer(const uint8_t* rec);
void cmd_trailer_set(int32_t first, int32_t second);
void cmd_trailer_get(int32_t* first, int32_t* second);
