// Readers of the certificate's fields, for the parser: AlgorithmIdentifier, Name and Time.
// Each takes its element from the front of a view.
#pragma once

#include "crypto/x509/der_view.h"
#include "crypto/x509/x509_types.h"

// 0, or -1 for a structure that is not an AlgorithmIdentifier, -2 for an unreadable algorithm
// object identifier (the parser logs this inner code for the outer signatureAlgorithm).
int x509ParseAlgorithmIdentifier(DerView* view, X509AlgorithmIdentifier* algorithm);
// 0 or -1; a failed name is cleared whole.
int x509ParseName(DerView* view, X509Name* name);
// 0 or -1: UTCTime of 13 or GeneralizedTime of 15 characters ending in Z, digits otherwise.
int x509ParseTime(DerView* view, X509Time* time);

// True when the object identifier's first arcs are `arcs` (and it has at least that many).
bool x509OidStartsWith(const Asn1Oid& oid, const uint32_t* arcs, uint32_t count);
// True when a value holds a zero byte: names keep only values usable as text.
bool x509HasZeroByte(const uint8_t* bytes, size_t length);
