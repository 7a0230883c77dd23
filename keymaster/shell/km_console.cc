/*
 * Forwards each console line, pointer and length unchanged, to the TEE's print call.
 */
#include "km_console.h"

#include <tee_internal_api.h>

void km_console_print(const char* line, size_t len) { tee_print_line(line, len); }
