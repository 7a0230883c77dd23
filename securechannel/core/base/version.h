// securechannel: the application's version as major, minor, patch, an exported object. The
// channels the channel handshake makes carry it as their version.
#pragma once

#include <cstdint>

extern "C" const uint16_t __TVK_VERSION[3];
