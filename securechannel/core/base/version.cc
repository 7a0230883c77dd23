// securechannel: the exported version object. It lives beside the services rather than the
// entry points, because the channel registry stamps handshake channels with it.
#include "core/base/version.h"

#include <tee_internal_api.h>

extern "C" TA_EXPORT const uint16_t __TVK_VERSION[3] = {3, 2, 3};
