// Key equivalence tables of the configuration database. MCD keys are the names the modem's
// carrier configuration uses for the same settings; carrier keys are the names used inside
// carrier blocks of the configuration file.

#include "util/cfgfile.h"

#include <string.h>

namespace {

// One row pairs a foreign key with the local key for the same setting. Both members point at
// string literals, so what the lookups below return lives as long as the program and must not be
// freed.
struct key_pair_t {
    const char* foreign;  // MCD or carrier key
    const char* local;
};

// Searched in this order.
constexpr key_pair_t kMcdComparisons[] = {
    {"REAIDING_INTERVAL_SEC", "Agnss_ReaidingInterval"},
    {"SUPL_UT1_SEC", "SETCaps_SuplUT1"},
    {"SUPL_UT2_SEC", "SETCaps_SuplUT2"},
    {"SUPL_UT3_SEC", "SETCaps_SuplUT3"},
    {"USE_NI_SLP_ADDRESS", "Agnss_UseNiSlpAddress"},
    {"SUPL_USE_APN", "Agnss_SuplUseApn"},
    {"SUPL_USE_FW_DNS", "Agnss_SuplUseFwDns"},
    {"SUPL_ECID_CAPABLE", "SETCaps_IsEcid"},
    {"SUPL_OTDOA_CAPABLE", "SETCaps_IsOtdoa"},
    {"SUPL_LPP_CAPABLE", "SETCaps_IsLpp"},
    {"SUPL_LPPE_CAPABLE", "Agnss_IsSuplLppeEnable"},
    {"SUPL_USE_APN_NI", "Agnss_SuplUseApnNi"},
    {"SUPL_SSL_METHOD", "Agnss_TlsVariant"},
    {"SUPL_HMAC_HASH", "Agnss_ShaVariant"},
    {"SUPL_CARRIER_ATT", "Agnss_IsSuplATT"},
    {"SUPL_VER_SKT_NI", "Agnss_IsSuplSkTelecom"},
    {"SUPL_NI_ALLOW_GPS_OFF", "Agnss_IsForceSuplNi"},
    {"SUPL_IS_AGGRESSIVE", "Agnss_IsAggressiveSupl"},
    {"AIDING_USE_NTP", "UseNtpForAiding"},
    {"SUPL_HOST", "Agnss_ServerAddress"},
    {"SUPL_PORT", "Agnss_ServerPort"},
    {"SUPL_SSL", "Agnss_IsSecure"},
    {"XTRA_ENABLE", "Sif_UseFwXtraInterface"},
    {"LPP_PROFILE", "GlueLayer_LPPCpBitmask"},
    {"NR_LPP_PROFILE", "GlueLayer_NrLPPCpBitmask"},
    {"USE_VRLGPS_CONF", "GlueLayer_ToolConfigSelection"},
    {"ENABLE_GALILEO", "LocTech_EnableGal"},
    {"ENABLE_BEIDOU", "LocTech_EnableBeidou"},
    {"ENABLE_NAVIC", "LocTech_EnableNavic"},
    {"ENABLE_CP_GALILEO", "CP_LocTech_EnableGal"},
    {"ENABLE_UP_GALILEO", "UP_LocTech_EnableGal"},
    {"ENABLE_SUPL_AGNSS_BEIDOU", "Agnss_IsBdsAidingEnable"},
    {"ENABLE_SUPL_AGNSS_GALILEO", "Agnss_IsGalAidingEnable"},
    {"CP_AGPS_ENABLE_PROFILE", "GlueLayer_Is3GCpEnable"},
    {"ENABLE_2G_CP_CAPS_MSB", "2G_CP_SETCaps_IsMSB"},
    {"ENABLE_2G_CP_CAPS_MSA", "2G_CP_SETCaps_IsMSA"},
    {"ENABLE_2G_CP_CAPS_AUTO", "2G_CP_SETCaps_IsAutonomous"},
    {"ENABLE_3G_CP_CAPS_MSB", "3G_CP_SETCaps_IsMSB"},
    {"ENABLE_3G_CP_CAPS_MSA", "3G_CP_SETCaps_IsMSA"},
    {"ENABLE_3G_CP_CAPS_AUTO", "3G_CP_SETCaps_IsAutonomous"},
    {"ENABLE_4G_CP_CAPS_MSB", "4G_CP_SETCaps_IsMSB"},
    {"ENABLE_4G_CP_CAPS_MSA", "4G_CP_SETCaps_IsMSA"},
    {"ENABLE_4G_CP_CAPS_AUTO", "4G_CP_SETCaps_IsAutonomous"},
    {"ENABLE_5G_CP_CAPS_MSB", "5G_CP_SETCaps_IsMSB"},
    {"ENABLE_5G_CP_CAPS_MSA", "5G_CP_SETCaps_IsMSA"},
    {"ENABLE_5G_CP_CAPS_AUTO", "5G_CP_SETCaps_IsAutonomous"},
    {"EMERGENCY_STATE", "IsUeInEmergency"},
    {"emergencyExtensionSeconds", "GlueLayer_EmergRebidGracePeriodSec"},
    {"ALLOW_EMERGENCY_NI_IN_NON_EMERGENCY_STATE", "GlueLayer_IsAllowEmerNiInNonEmerState"},
    {"ALLOW_CP_IN_NON_EMERGENCY_STATE", "GlueLayer_IsAllowCPInNonEmerState"},
    {"ALLOW_SUPL_IGNORE_NFW_LOCATION_POLICY", "GlueLayer_IsAllowSuplIgnoreNfwLocPolicy"},
    {"ALLOW_CP_IGNORE_NFW_LOCATION_POLICY", "GlueLayer_IsAllowCpIgnoreNfwLocPolicy"},
    {"SUPL_MULTI_LOCID_CAPABLE", "Agnss_IsSuplWlanAPEnable"},
    {"CP_LPP_GUARD_TIME_SEC", "GlueLayer_LtsTimeGuard"},
    {"ENABLE_LPPE_CIVIC_ADDRESS", "EnableLppeCivicAddress"},
    {"ENABLE_LPP_HA_GAD_SHAPE", "EnableLppHaGadShape"},
    {"ENABLE_LPPE_PERIODICAL_REPORTING", "GlueLayer_ubpPeriodicReportPolicy"},
    {"NMEA_ALLOWED", "Nmea_Allowed"},
};
// A row added or removed must be matched by this number or the build stops. Without it, a row lost
// in an edit would show only as a null answer for that one key.
static_assert(sizeof kMcdComparisons / sizeof kMcdComparisons[0] == 58, "MCD table rows");

// Overlaps the MCD table without replacing it: "SUPL_UT2_SEC" is in both with the same local key,
// "ENABLE_2G_UP_CAPS_MSA" is only here and "SUPL_UT1_SEC" is only there. A key must be looked up
// in the table for its source.
constexpr key_pair_t kCarrierKeys[] = {
    {"ENABLE_2G_CP_CAPS_MSA", "2G_CP_SETCaps_IsMSA"},
    {"ENABLE_2G_CP_CAPS_MSB", "2G_CP_SETCaps_IsMSB"},
    {"ENABLE_3G_CP_CAPS_MSA", "3G_CP_SETCaps_IsMSA"},
    {"ENABLE_3G_CP_CAPS_MSB", "3G_CP_SETCaps_IsMSB"},
    {"ENABLE_4G_CP_CAPS_MSA", "4G_CP_SETCaps_IsMSA"},
    {"ENABLE_4G_CP_CAPS_MSB", "4G_CP_SETCaps_IsMSB"},
    {"ENABLE_2G_UP_CAPS_MSA", "2G_UP_SETCaps_IsMSA"},
    {"ENABLE_2G_UP_CAPS_MSB", "2G_UP_SETCaps_IsMSB"},
    {"ENABLE_3G_UP_CAPS_MSA", "3G_UP_SETCaps_IsMSA"},
    {"ENABLE_3G_UP_CAPS_MSB", "3G_UP_SETCaps_IsMSB"},
    {"ENABLE_4G_UP_CAPS_MSA", "4G_UP_SETCaps_IsMSA"},
    {"ENABLE_4G_UP_CAPS_MSB", "4G_UP_SETCaps_IsMSB"},
    {"SUPL_UT2_SEC", "SETCaps_SuplUT2"},
    {"SUPL_UT3_SEC", "SETCaps_SuplUT3"},
    {"ENABLE_LPP_CP", "Agnss_IsLppCPEnable"},
    {"ENABLE_LPP_UP", "Agnss_IsLppUPEnable"},
    {"ENABLE_LPPE_CP", "Agnss_LppeCPEnable"},
    {"ENABLE_LPPE_UP", "Agnss_LppeUPEnable"},
};
static_assert(sizeof kCarrierKeys / sizeof kCarrierKeys[0] == 18, "carrier table rows");

// Compares at most CFG_KEY_MATCH characters, case included, so keys alike up to that limit count
// as one. The tables need a limit of at least 21: "ENABLE_2G_CP_CAPS_MSB" and
// "ENABLE_2G_CP_CAPS_MSA" first differ at character 21, and with less the earlier row would answer
// for both. Neither pointer may be null.
bool same_key(const char* a, const char* b) { return strncmp(a, b, CFG_KEY_MATCH) == 0; }

// Taking the array by reference keeps its row count N, so one function walks either table to its
// end without a closing sentinel row.
template <size_t N>
const char* to_local(const key_pair_t (&table)[N], const char* key) {
    // Tested before the walk because strncmp cannot take a null pointer.
    if (!key) return nullptr;
    // The first match wins; if a key were listed twice, the later row could not be reached.
    for (const auto& row : table)
        if (same_key(row.foreign, key)) return row.local;
    return nullptr;
}

}  // namespace

extern "C" {

// For example, "SUPL_PORT" gives "Agnss_ServerPort". A key outside the table gives null rather
// than the key itself, so the caller has to test the answer.
const char* get_MCD_Equivalent(const char* key) { return to_local(kMcdComparisons, key); }
const char* get_carrier_equivalent(const char* key) { return to_local(kCarrierKeys, key); }

// The same walk in reverse, matching the local column and answering the foreign one:
// "Agnss_ServerPort" gives "SUPL_PORT". It covers the MCD table only, so "Agnss_LppeUPEnable", a
// local key of the carrier table, gives null.
const char* get_MCD_key_for_local(const char* local_key) {
    if (!local_key) return nullptr;
    for (const auto& row : kMcdComparisons)
        if (same_key(row.local, local_key)) return row.foreign;
    return nullptr;
}

}  // extern "C"
