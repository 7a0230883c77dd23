// The service key manager's one request record. The dispatcher zeroes it before each command,
// so no command sees the fields of the one before.
#pragma once

#include "common/service/service_key_info.h"

extern ServiceKeyInfo serviceKeyInfo;
