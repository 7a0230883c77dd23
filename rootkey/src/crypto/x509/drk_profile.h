// The device root key certificate profile: issuer, UID, signature algorithm, dates and
// extensions of a certificate that has already verified under the authority key.
#pragma once

#include "crypto/x509/x509_types.h"

// 0 or the code of the first check that fails (-12002, -14002 to -14015, or a lower layer's
// code). The service key manager checks second-generation UIDs ("DRK_V2:..."), the
// provisioning application first-generation ones ("PHN-P..." / "PHN-D...").
int validateDrkCert(const ParsedCert* cert);
