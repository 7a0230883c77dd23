// Applications the simulated device carries itself.
#pragma once

#include <muraven/runtime.h>

namespace muraven::internal {

// The stand-in for the integrity-check application `Tavo`.
const AppImage& tavo_app();

}  // namespace muraven::internal
