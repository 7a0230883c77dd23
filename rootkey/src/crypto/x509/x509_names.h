// Names of parsed certificates: the printer used for issuer checks and logs, and the compare
// and list utilities the module offers (no application calls the last five).
#pragma once

#include "crypto/x509/x509_types.h"

#include <cstddef>

// "C=NO, L=Trondheim, ..." in attribute order, then "/emailAddress=..." when present. Stops
// before the first pair that does not fit; the last byte of the buffer is always zero.
void x509v3NameToString(const X509Name* name, char* text, size_t capacity);

// 0 when equal, -1 or 1 otherwise: attribute count, then type and value of each attribute
// (blanks and tabs around values ignored, letters compared without case), then emailAddress.
int x509_name_compare(const X509Name* a, const X509Name* b);
// 1 when the certificate's issuer and subject compare equal.
int x509_cert_is_self_signed(const ParsedCert* cert);
// The first record of the list whose subject equals the name, or null.
ParsedCert* x509_cert_find_by_subject(ParsedCert* first, const X509Name* name);
// Zero one record; zero every record of a list, unlinking them.
void x509_cert_clear(ParsedCert* cert);
void x509_cert_list_clear(ParsedCert* first);
