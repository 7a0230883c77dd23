// The TEE console the keymaster's log lines go to.
#pragma once

// Prints one line followed by a newline.
void km_console_print(const char* line);
