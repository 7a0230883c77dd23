// The certificate generator of the service key manager: the X.509 v3 certificate of a service
// key, issued and signed by the device root key (DRK). Its issuer is the DRK certificate's
// subject, its subject the same name with a service-specific UID (and an optional dnQualifier),
// and its extensions keyUsage, authorityKeyIdentifier, basicConstraints and, when the request
// asks, extKeyUsage and subjectAltName (see cert_attr_subst.h).
#pragma once

#include "common/service/service_key_info.h"
#include "crypto/key.h"
#include "crypto/x509/x509_types.h"

#include <cstddef>
#include <cstdint>

#define CERT_UID_BUFFER_SIZE 128u
// A first-generation DRK UID ("PHN...ROOT") keeps at most this many characters before the
// service's fields; a second-generation one ("DRK_V2...") at most CERT_UID_V2_MAX in all.
#define CERT_UID_V1_PREFIX_MAX 53u
#define CERT_UID_V2_MAX 118u

// Writes the service certificate into `output` (*length: capacity in, certificate length out).
// `drk` is the parsed DRK certificate, whose DER must stay in place during the call;
// `subjectKey` is the new service key, `signingKey` the DRK. 0 or a negative code; after a
// failure the output may hold a partial encoding.
int generateCertificate(uint8_t* output, size_t* length, const ServiceKeyInfo* info, const ParsedCert* drk,
                        KEY* subjectKey, KEY* signingKey);

// The service certificate's UID from the DRK subject's UID `uid` of `length` bytes, written
// zero-terminated into the library's UID buffer (*out points at it, *outLength is its text
// length). First generation: the UID without "ROOT", then name ":" uidPart1 ":" uidPart2;
// second generation: the UID, ":", name. -12002 or -12003 on failure.
int generateUid(const uint8_t* uid, size_t length, const ServiceKeyInfo* info, const char** out,
                size_t* outLength);
