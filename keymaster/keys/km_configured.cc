/*
 * Holds one flag that starts at zero and is set to one.
 */
#include "keys/km_configured.h"

namespace {

uint8_t g_configured;

}  // namespace

uint8_t km_is_configured() { return g_configured; }

void km_set_configured() { g_configured = 1; }

void km_configured_reset_for_testing() { g_configured = 0; }
