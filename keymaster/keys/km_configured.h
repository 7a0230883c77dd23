// Whether the configure command has succeeded once; key commands wait for it.
#pragma once

#include <cstdint>

uint8_t km_is_configured();
// Set by the first successful configure command; never cleared.
void km_set_configured();

// Tests only: a new application instance.
void km_configured_reset_for_testing();
