// The extensions of a v3 certificate: the ones the applications read are recorded in the
// ParsedCert; an unrecognised extension marked critical refuses the certificate, as RFC 5280
// 4.2 requires of a reader that cannot process it.
#pragma once

#include "crypto/x509/der_view.h"
#include "crypto/x509/x509_types.h"

// Reads the contents of the [3] element: 0, or -15 (X509_ERR_EXTENSIONS).
int x509ParseExtensions(DerView contents, ParsedCert* cert);
// A GeneralNames value (SEQUENCE of GeneralName) as the alternative-name extensions hold it:
// rfc822Name, dNSName and URI without zero bytes, iPAddress as it is, registeredID an object
// identifier; other choices skipped. The names read are kept in `name`. False when malformed.
bool x509ParseGeneralNames(DerView value, X509Name* name);
