// The extensions of a v3 certificate: the ones the applications read are recorded in the
// ParsedCert; an unrecognised extension marked critical refuses the certificate, as RFC 5280
// 4.2 requires of a reader that cannot process it.
#pragma once

#include "crypto/x509/der_view.h"
#include "crypto/x509/x509_types.h"

// Reads the contents of the [3] element: 0, or -15 (X509_ERR_EXTENSIONS).
int x509ParseExtensions(DerView contents, ParsedCert* cert);
