// Text values of the extension tags: comma-separated lists written by people, so blanks
// anywhere are dropped before the list is read.
#pragma once

#include <cstddef>
#include <cstdint>

// Removes every space, tab, line feed and zero byte in place and wipes the freed tail;
// returns the remaining length.
size_t km_remove_blanks(uint8_t* text, size_t len);
