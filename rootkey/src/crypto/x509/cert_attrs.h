// Readers of certificate names for the device-root-key commands: one attribute as text, the
// subject's UID, the fields of a UID, and the calendar and alphabet checks of the profile.
#pragma once

#include "common/rk_variant.h"
#include "crypto/x509/x509_types.h"

#include <cstddef>
#include <cstdint>

// Capacities that the profile gives attribute values. A caller that reads a value as text
// gives its buffer one byte more than the capacity it passes, so that a value filling the
// capacity is still terminated.
#define RK_UID_CAPACITY 128u
#define RK_DC_CAPACITY 32u
#define RK_COUNTRY_CAPACITY 8u
#define RK_LOCALITY_CAPACITY 8u

// The first attribute of the type: the capacity is zeroed and the value copied (terminated
// when shorter). -12002 missing argument, -14002 not found, -12003 longer than the capacity.
int getX509NameAttr(const X509Name* name, uint32_t type, char* output, size_t capacity);
// Parses the certificate and copies its subject's UID as getX509NameAttr does.
int getCertUid(const uint8_t* der, size_t length, char* output, size_t capacity);

#if defined(ROOTKEY_VARIANT_SKM)
// The largest container getCertUidDcTlv writes: header, UID entry and DC entry.
#define RK_UID_DC_TLV_MAX (3u + (3u + RK_UID_CAPACITY) + (3u + RK_DC_CAPACITY))
// Parses the certificate and writes a TLV container of the subject's UID (tag 19) and DC
// (tag 18) into `output`, which must hold RK_UID_DC_TLV_MAX bytes; its size in *outputLength.
int getCertUidDcTlv(const uint8_t* der, size_t length, uint8_t* output, size_t* outputLength);
#endif

// 0 for a 29th (or later) of February in a year that is not a leap year; 1 otherwise.
int isValidateLeapYear(const X509Time* time);
#if defined(ROOTKEY_VARIANT_SKM)
// 1 when every character is of the URL- and file-name-safe Base64 alphabet or '='.
int isEncodedSafeB64(const char* text);
#endif

// Splits the UID text that validateDrkCert is reading: the next ':'-separated field (the ':'
// becomes a terminator), or null at the end. Meaningful only during validateDrkCert.
char* getNextUidToken();
// Points the UID cursor at a text (null clears it).
void rkSetUidCursor(char* text);
