// The provisioning server's public key: signing-request keys are encrypted to it.
#pragma once

#include "crypto/key.h"

// Loads the built-in server key into *key (an RSA KEY the caller frees); 0 or a negative code.
int provLoadServerKey(KEY** key);
