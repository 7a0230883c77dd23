// The request, response and key-parameter records exchanged with the normal world.
#pragma once

#include "der/km_asn1.h"

// In-memory flags of a parameter; never encoded.
constexpr uint32_t KM_PARAM_FLAG_TRANSIENT = 1u << 0;  // dropped before a key blob is encoded
constexpr uint32_t KM_PARAM_FLAG_HIDDEN = 1u << 1;     // secret: wiped on release, never answered

struct KM_PARAM {
    km_asn1_string* tag;
    km_asn1_string* i;  // integer, enumeration, boolean, date and 64-bit values
    km_asn1_string* b;  // byte-string and big-number values
    uint32_t flags;
    uint32_t number;  // `tag` decoded once when the parameter is made or read; 0 until then
};

struct KM_INDATA {
    km_asn1_string* ver;
    km_asn1_string* km_ver;
    km_asn1_string* cmd;
    km_asn1_string* pid;
    km_asn1_string* int0;
    km_asn1_string* long0;
    km_asn1_string* long1;
    km_asn1_string* bin0;
    km_asn1_string* bin1;
    km_asn1_string* bin2;
    km_asn1_string* key;
    km_stack* par;     // of KM_PARAM
    km_stack* ak_par;  // of KM_PARAM
    km_stack* sk_bin;  // of km_asn1_string
};

struct KM_OUTDATA {
    km_asn1_string* ver;
    km_asn1_string* cmd;
    km_asn1_string* pid;
    km_asn1_string* err;
    km_asn1_string* int0;
    km_asn1_string* long0;
    km_asn1_string* bin0;
    km_asn1_string* bin1;
    km_stack* par;  // of KM_PARAM
    km_stack* log;  // of km_asn1_string; always absent
};

KM_DECLARE_RECORD(KM_PARAM)
KM_DECLARE_RECORD(KM_INDATA)
KM_DECLARE_RECORD(KM_OUTDATA)

// Frees a parameter list and its parameters.
void km_param_set_free(km_stack* set);
