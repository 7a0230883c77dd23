// securechannel: wiping of keys, secrets, plaintexts and records before they are released.
#pragma once

#include <cstddef>

void* secure_wipe(void* buffer, size_t length);
