// The two builds of the common library: the service key manager (ORMSEAL#SKM) and the
// provisioning application (ORMSEAL#PROV). One source serves both; the build defines
// ROOTKEY_VARIANT_SKM or ROOTKEY_VARIANT_PROV, and these constants carry the differences.
#pragma once

#if defined(ROOTKEY_VARIANT_PROV) == defined(ROOTKEY_VARIANT_SKM)
#error "define exactly one of ROOTKEY_VARIANT_SKM and ROOTKEY_VARIANT_PROV"
#endif

#if defined(ROOTKEY_VARIANT_PROV)
#define RK_TAG_ERROR "[E]ORMSEAL#PROV"
#define RK_TAG_INFO "[I]ORMSEAL#PROV"
#else
#define RK_TAG_ERROR "[E]ORMSEAL#SKM"
#define RK_TAG_INFO "[I]ORMSEAL#SKM"
#endif

// The service key manager seals for two drivers besides trusted applications; the
// provisioning application only ever seals for trusted applications.
#if defined(ROOTKEY_VARIANT_SKM)
#define RK_HAS_DRIVER_TARGETS 1
#else
#define RK_HAS_DRIVER_TARGETS 0
#endif

// The provisioning application's name encoder has no domainComponent row.
#if defined(ROOTKEY_VARIANT_SKM)
#define RK_NAME_HAS_DC 1
#else
#define RK_NAME_HAS_DC 0
#endif
