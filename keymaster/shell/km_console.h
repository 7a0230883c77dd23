// The TEE console the keymaster's log lines go to.
#pragma once

#include <cstddef>

// Prints one line of `len` characters, which hold no zero byte, followed by a newline.
void km_console_print(const char* line, size_t len);
