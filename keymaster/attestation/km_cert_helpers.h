// Subject names and the table-driven extensions of the certificates the keymaster issues.
#pragma once

#include <openssl/x509.h>

#include "der/km_records.h"

// A value builder: (key characteristics, attestation parameters, out value). 0 with the DER of
// the extension value in *out, or 0 with none (the extension is left out); anything else fails.
using km_cert_ext_builder = int (*)(const km_stack* key_chars, const km_stack* attest_par, km_asn1_string** out);

struct km_cert_ext_row {
    const char* oid;  // short or long name, or dotted decimal
    km_cert_ext_builder build;
    int critical;
};

// The four rows, walked in order.
extern const km_cert_ext_row km_cert_ext_table[4];

// Appends the extension `oid` with the DER value; 0 or -1000. The value stays with the caller.
int swd_cert_add_ext_by_oid(X509* cert, const km_asn1_string* value, const char* oid, int critical);
// Adds the table's extensions (only keyUsage with the TAK flag) and the subject; 0, -38 or -1000.
int km_add_cert_extensions(X509* cert, const km_stack* key_chars, const km_stack* attest_par, X509* issuer,
                           int tak);
// 0 or -38.
int km_set_cert_subject_name(X509* cert, const km_stack* par, int der_form);
// With the DER-form flag the subject comes from KM_TAG_CERTIFICATE_SUBJECT, else from the text
// of KM_TAG_VORLANE_CERTIFICATE_SUBJECT; CN "Android Keystore Key" when the tag is absent or
// empty. 0, -38, -41 or -1000; the caller frees the name.
int create_subject(const km_stack* par, X509_NAME** out, int der_form);
