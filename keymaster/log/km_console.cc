/*
 * Sends each finished log line to the TEE console and ends it with a newline.
 */
#include "log/km_console.h"

#include <tee_internal_api.h>

void km_console_print(const char* line) { tee_printf("%s\n", line); }
